// gatepass-bundle makes the credential bundle text that a gatepass build
// carries, for the people who ship the client:
//
//   gatepass-bundle --endpoint URL --cert FILE --key FILE --version TEXT
//                   [--server-ca FILE]
//
// It checks the bundle with the client's own code before it writes anything:
// the endpoint rules, the key pair and the server CA (vpnclient::Client,
// which does no network I/O), and that the version can travel in the
// User-Agent header. A bundle the client would reject is refused with one
// line on standard error. Otherwise the bundle text goes to standard output:
// the standard Base64, on one line, of the compact JSON with the keys in
// record order and "server_ca" only when a CA file was given.
#pragma once

#include <string>
#include <vector>

#include "internal/vpnclient/streams.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"

namespace gatepasstools {

extern const char kBundleUsage[];

// The bundle text, or why the client would reject the bundle.
vpnproto::Result<std::string> makeBundleText(const vpnproto::Bundle& bundle);

// The whole program, given the arguments after its name. Returns the exit
// status: 0 with the text written, 1 for a bundle refused or a file not
// read, 2 for a bad command line.
int BundleMain(const std::vector<std::string>& args, vpnclient::Output& out,
               vpnclient::Output& err);

}  // namespace gatepasstools
