// gatepass-bundle makes the credential bundle text that a gatepass build
// carries, for the people who ship the client:
//
//   gatepass-bundle --endpoint URL --cert FILE --key FILE --version TEXT
//                   [--server-ca FILE] [--output FILE]
//   gatepass-bundle inspect PROGRAM|BUNDLE-FILE
//   gatepass-bundle extract PROGRAM
//
// It checks the bundle before it writes anything (bundle_check.h): the
// client's own checks, and the mistakes the client would show only on an
// employee's machine. A bundle that fails is refused with one line on
// standard error that says why. Otherwise the bundle text goes to standard
// output or to a new file of mode 0600 (never over an existing one): the
// standard Base64, on one line, of the compact JSON with the keys in record
// order and "server_ca" only when a CA file was given; and a summary of the
// bundle goes to standard error. inspect prints that summary for the bundle
// a built program carries, or a bundle file holds, and checks it likewise.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "internal/common/streams.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"

namespace gatepasstools {

extern const char kBundleUsage[];

// The bundle text, or why the bundle is refused at the time now.
vpnproto::Result<std::string> makeBundleText(const vpnproto::Bundle& bundle, std::time_t now);

// The whole program, given the arguments after its name. Returns the exit
// status: 0 with the text written or the summary printed, 1 for a bundle
// refused or a file not read or written, 2 for a bad command line.
int BundleMain(const std::vector<std::string>& args, common::Output& out, common::Output& err);

}  // namespace gatepasstools
