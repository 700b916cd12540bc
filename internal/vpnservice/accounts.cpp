/*
 * Reads the accounts text into a map, checks logins against that map and adds accounts to the
 * file. load() and addAccount() both go through parse(), so a file with one bad line is refused
 * whole and never extended. checkAccountFields() guards reading and writing alike, which keeps a
 * written line readable. The map and the file are separate: an account added to the file is seen
 * only by an Accounts loaded afterwards.
 */
#include "internal/vpnservice/accounts.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/vpnclient/system_error.h"
#include "internal/vpnclient/terminal_text.h"
#include "internal/vpnclient/white_space.h"
#include "internal/vpnservice/read_file.h"
#include "internal/vpnservice/split_text.h"

namespace vpnservice {

namespace {

// A field may be stored when it has no control character (the tab and the
// line feed that separate fields among them) and is well-formed UTF-8.
bool storable(std::string_view field) { return vpnclient::terminalText(field) == field; }

// Does no checking: a tab or line feed in a field would shift the fields for parse(), so the
// account must have passed checkAccountFields() first.
std::string accountLine(const Account& account) {
  return account.EmpNo + "\t" + account.Name + "\t" + account.Department + "\t" +
         formatPasswordHash(account.Password) + "\n";
}

// write() may take fewer bytes than offered: if it takes 3 of 10, the loop goes on with the other
// 7. A call interrupted by a signal is simply repeated.
vpnproto::Status writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return vpnproto::Error{vpnclient::systemError("write", errno)};
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

}  // namespace

Accounts::Accounts() {
  // The lowest count, which parse() raises to the highest one in the file. With no accounts it
  // stays 1.
  standIn_.iterations = 1;
  standIn_.salt.assign(16, '\0');
  standIn_.hash.assign(32, '\0');
  // Random bytes: no password can be known to match them.
  RAND_bytes(reinterpret_cast<unsigned char*>(standIn_.hash.data()),
             static_cast<int>(standIn_.hash.size()));
}

vpnproto::Status checkAccountFields(const Account& account) {
  if (account.EmpNo.empty()) return vpnproto::Error{"the employee number is empty"};
  // The three tests catch different things: a tab is a control character, trimming finds white
  // space at the ends, and the search finds a space inside, as in "E 1". Name and department may
  // hold spaces or be empty.
  if (!storable(account.EmpNo) || vpnclient::trimWhiteSpace(account.EmpNo) != account.EmpNo ||
      account.EmpNo.find(' ') != std::string::npos) {
    return vpnproto::Error{
        "the employee number holds white space, a control character or bad UTF-8"};
  }
  if (!storable(account.Name)) {
    return vpnproto::Error{"the name holds a control character or bad UTF-8"};
  }
  if (!storable(account.Department)) {
    return vpnproto::Error{"the department holds a control character or bad UTF-8"};
  }
  return std::nullopt;
}

vpnproto::Result<Accounts> Accounts::parse(std::string_view text) {
  Accounts accounts;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed takes all that is left; otherwise the line feed goes too, or
    // the loop would never move past it.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // Skipped only after being counted, so that the number in an error is the line's place in the
    // file.
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    const std::vector<std::string_view> fields = splitText(line, '\t');
    if (fields.size() != 4) return vpnproto::fail(where + "expected 4 tab-separated fields");
    vpnproto::Result<PasswordHash> hash = parsePasswordHash(fields[3]);
    if (!hash) return vpnproto::fail(where + hash.error().text);
    Account account{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                    std::move(*hash)};
    if (vpnproto::Status error = checkAccountFields(account)) {
      return vpnproto::fail(where + error->text);
    }
    // Needed before emplace(), which would quietly keep the first account and drop the second.
    if (accounts.accounts_.contains(account.EmpNo)) {
      return vpnproto::fail(where + "employee number " + account.EmpNo + " appears twice");
    }
    accounts.standIn_.iterations =
        std::max(accounts.standIn_.iterations, account.Password.iterations);
    // The key needs a string of its own, as the account is moved away in the same call.
    std::string empNo = account.EmpNo;
    accounts.accounts_.emplace(std::move(empNo), std::move(account));
  }
  return accounts;
}

vpnproto::Result<Accounts> Accounts::load(const std::string& path) {
  vpnproto::Result<std::string> text = readFile(path);
  if (!text) return std::unexpected(text.error());
  vpnproto::Result<Accounts> accounts = parse(*text);
  if (!accounts) return vpnproto::fail(path + ", " + accounts.error().text);
  return accounts;
}

std::optional<Account> Accounts::check(std::string_view empNo, std::string_view password) const {
  const auto found = accounts_.find(empNo);
  if (found == accounts_.end()) {
    // The result is dropped on purpose: the call is made for its work alone, and even a match
    // would not let anyone in.
    passwordMatches(standIn_, password);
    return std::nullopt;
  }
  if (!passwordMatches(found->second.Password, password)) return std::nullopt;
  return found->second;
}

// Every refusal comes before the new file is created, and the rename comes last, so until then the
// path still leads to the old content.
vpnproto::Status addAccount(const std::string& path, const Account& account) {
  if (vpnproto::Status error = checkAccountFields(account)) return error;
  // A missing file is a new, empty one.
  vpnproto::Result<std::string> text = std::string();
  // Only "no such file" means starting empty. After any other failure readFile() is tried, so that
  // an existing file that cannot be reached is not taken for a new one.
  if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT) text = readFile(path);
  if (!text) return text.error();
  vpnproto::Result<Accounts> accounts = Accounts::parse(*text);
  if (!accounts) return vpnproto::Error{path + ", " + accounts.error().text};
  if (accounts->contains(account.EmpNo)) {
    return vpnproto::Error{"employee number " + account.EmpNo + " already has an account"};
  }
  // Without this the new account would join an unfinished last line, giving one line of seven
  // fields.
  if (!text->empty() && text->back() != '\n') *text += '\n';
  *text += accountLine(account);

  const std::string temporary = path + ".new";
  // O_EXCL makes this fail if the `.new` file already exists, so content from elsewhere is never
  // mixed in or renamed into place.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return vpnproto::Error{vpnclient::systemError("create " + temporary, errno)};
  vpnproto::Status error = writeWhole(fd, *text);
  // Synced before the rename, so that the path does not come to name a file whose content has not
  // reached the disk.
  if (!error && ::fsync(fd) != 0) error = vpnproto::Error{vpnclient::systemError("sync", errno)};
  // close() stands first in the condition so that it runs even after an error; the earlier error
  // is the one reported.
  if (::close(fd) != 0 && !error) error = vpnproto::Error{vpnclient::systemError("close", errno)};
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = vpnproto::Error{vpnclient::systemError("rename to " + path, errno)};
  }
  if (error) ::unlink(temporary.c_str());
  return error;
}

}  // namespace vpnservice
