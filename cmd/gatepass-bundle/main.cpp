/*
 * Passes the arguments without their first entry, if there is one, to BundleMain and returns its
 * result.
 */
#include "cmd/gatepass-bundle/bundle_command.h"
#include "internal/common/std_streams.h"
#include "internal/vpnclient/arguments.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = vpnclient::processArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return gatepasstools::BundleMain(args, common::standardOutput(), common::standardError());
}
