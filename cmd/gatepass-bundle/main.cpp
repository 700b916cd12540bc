#include "cmd/gatepass-bundle/bundle_command.h"
#include "internal/vpnclient/arguments.h"
#include "internal/vpnclient/std_streams.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = vpnclient::processArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return gatepasstools::BundleMain(args, vpnclient::standardOutput(), vpnclient::standardError());
}
