// The checks that gatepass-bundle runs on a bundle before it is built into a
// program, and the summary it prints of one. They go beyond what the client
// itself checks when it starts, to catch the mistakes that would otherwise
// show only on employees' machines: a port no connection can use, a server's
// or a CA's certificate given as the client's, a certificate that has run
// out. Every failure says why, unlike the client's own error texts. The
// endpoint, the key pair and the server CA are read with the client's code.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/openssl_handles.h"
#include "internal/vpnclient/endpoint.h"
#include "internal/vpnclient/key_pair.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"

namespace gatepasstools {

// The parts of a bundle as the client reads them.
struct BundleParts {
  vpnclient::UrlReference endpoint;
  vpnclient::KeyPair keyPair;
  std::vector<common::X509Ptr> serverCAs;  // none: the system's trusted roots
  std::string version;
};

// A warning is printed from this many seconds before the certificate ends.
inline constexpr long kExpiryWarningSeconds = 30L * 86400;

// Reads the endpoint (with a port from 1 to 65535 when one is written), the
// key pair and the server CA; the error says which part failed and why.
vpnproto::Result<BundleParts> readBundleParts(const vpnproto::Bundle& bundle);

// The rules the parts must meet at the time now: a client certificate that
// is no CA, is meant for client authentication when it names its extended
// key usages, and is valid now; a version that can travel in the User-Agent
// header.
vpnproto::Status checkBundleParts(const BundleParts& parts, std::time_t now);

// Both of the above, and then the client's own start (vpnclient::Client,
// which opens no connection), so that no bundle passes that the client
// would turn away.
vpnproto::Result<BundleParts> checkBundle(const vpnproto::Bundle& bundle, std::time_t now);

// A warning when the client certificate ends within kExpiryWarningSeconds
// of now, else nothing.
std::optional<std::string> expiryWarning(const BundleParts& parts, std::time_t now);

// Lines on the endpoint, the version, the client certificate (subject,
// issuer, end of validity, key type) and the server CAs. Texts taken from
// the bundle are cleaned of control characters.
std::string bundleSummary(const BundleParts& parts);

}  // namespace gatepasstools
