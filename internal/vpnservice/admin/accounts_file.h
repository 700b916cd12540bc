// The accounts file of earlier versions of the service, which
// `gatepass-service import-accounts` moves into the store: one account per
// line, four fields separated by tabs,
//   <employee number> TAB <name> TAB <department> TAB <password hash>
// the hash in the stored form of password_hash.h. Empty lines are skipped.
//
// checkAccountFields() is the rule for every account the service keeps,
// however it arrives: fields hold no control character and only well-formed
// UTF-8; an employee number is not empty and holds no white space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

// Why the account's fields cannot be stored, or none.
vpnproto::Status checkAccountFields(const StoredAccount& account);

// The accounts of a file's text, in file order. An error names the line at
// fault: "line 3: ...".
vpnproto::Result<std::vector<StoredAccount>> parseAccountsFile(std::string_view text);

}  // namespace vpnservice
