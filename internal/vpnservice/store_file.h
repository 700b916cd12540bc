// checkStorePrivate guards the SQLite file that holds the accounts' hashes
// and the access records: `serve` refuses to run on one that users other
// than its owner may read or write. A file that does not exist yet passes
// (the store creates it 0600), and so does a postgresql:// URL, which names
// no file here.
#pragma once

#include <string>

#include "internal/vpnproto/error.h"

namespace vpnservice {

vpnproto::Status checkStorePrivate(const std::string& database);

}  // namespace vpnservice
