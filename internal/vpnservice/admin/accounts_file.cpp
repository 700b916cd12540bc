/*
 * Turns the text of an accounts file into a list of accounts, or into one error for the first bad
 * line. The result is all or nothing: accounts read before a bad line are not returned. Each line
 * must have four fields, then a hash that parses, then fields that pass checkAccountFields(), then
 * a number not seen before, and the first rule broken gives the message.
 */
#include "internal/vpnservice/admin/accounts_file.h"

#include <set>

#include "internal/common/split_text.h"
#include "internal/common/terminal_text.h"
#include "internal/common/white_space.h"
#include "internal/vpnservice/access/password_hash.h"

namespace vpnservice {

namespace {

// A field may be stored when it has no control character and is
// well-formed UTF-8.
bool storable(std::string_view field) { return common::terminalText(field) == field; }

}  // namespace

// Looks at number, name and department only; the hash is left to the caller, as
// parseAccountsFile() does.
vpnproto::Status checkAccountFields(const StoredAccount& account) {
  if (account.empNo.empty()) return vpnproto::Error{"the employee number is empty"};
  if (!storable(account.empNo) || common::trimWhiteSpace(account.empNo) != account.empNo ||
      account.empNo.find(' ') != std::string::npos) {
    return vpnproto::Error{
        "the employee number holds white space, a control character or bad UTF-8"};
  }
  if (!storable(account.name)) {
    return vpnproto::Error{"the name holds a control character or bad UTF-8"};
  }
  if (!storable(account.department)) {
    return vpnproto::Error{"the department holds a control character or bad UTF-8"};
  }
  return std::nullopt;
}

vpnproto::Result<std::vector<StoredAccount>> parseAccountsFile(std::string_view text) {
  std::vector<StoredAccount> accounts;
  // Only finds repeated numbers; the vector keeps the file's order, which a set would lose.
  std::set<std::string, std::less<>> seen;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // Takes lines that end in CR LF. Left in place, the CR would become part of the hash field,
    // and an otherwise empty line would not be skipped.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    const std::vector<std::string_view> fields = common::splitText(line, '\t');
    if (fields.size() != 4) return vpnproto::fail(where + "expected 4 tab-separated fields");
    // Parsed only to prove it well formed: the account below keeps the hash as the file's own
    // text.
    vpnproto::Result<PasswordHash> hash = parsePasswordHash(fields[3]);
    if (!hash) return vpnproto::fail(where + hash.error().text);
    StoredAccount account{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                          std::string(fields[3]), false};
    if (vpnproto::Status error = checkAccountFields(account)) {
      return vpnproto::fail(where + error->text);
    }
    if (!seen.insert(account.empNo).second) {
      return vpnproto::fail(where + "employee number " + account.empNo + " appears twice");
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

}  // namespace vpnservice
