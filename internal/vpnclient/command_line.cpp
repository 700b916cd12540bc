#include "internal/vpnclient/command_line.h"

#include <optional>

#include "internal/vpnclient/bundle_decoding.h"
#include "internal/vpnclient/notice.h"
#include "internal/vpnclient/run.h"

namespace vpnclient {

int runCommandLine(std::span<const std::string> args, std::string_view bundleText,
                   common::Input& in, common::Output& out, common::Output& err) {
  // The bundle is decoded before any argument is looked at: a build without
  // one can do nothing, not even show its help.
  std::optional<vpnproto::Bundle> bundle = decodeBundle(bundleText);
  if (!bundle) {
    common::printLine(err, {kMissingBundleMessage});
    return 1;
  }
  if (args.size() > 1) {
    const std::string& first = args[1];
    if (first == "-h" || first == "--help") {
      common::printLine(out, {kRiskNotice});
      common::printLine(out, {kUsage});
      return 0;
    }
    if (first == "--version") {
      common::printLine(out, {"gatepass " + bundle->Version});
      return 0;
    }
    common::printLine(err, {kUnsupportedArgumentMessage});
    return 2;
  }
  if (vpnproto::Status error = Run(in, out, std::move(*bundle))) {
    common::printLine(err, {kFailurePrefix, error->text});
    return 1;
  }
  return 0;
}

}  // namespace vpnclient
