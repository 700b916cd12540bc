// Accounts is the service's list of employees, read from a text file with one
// account per line and four fields separated by tabs:
//   <employee number> TAB <name> TAB <department> TAB <password hash>
// The password hash is the stored form of password_hash.h; no password is
// ever kept in the clear. Fields hold no tab, no control character and only
// well-formed UTF-8; an employee number is not empty, holds no white space
// and appears once.
//
// check() answers a login: the account when the number and password match,
// none otherwise. An unknown number is checked against a stand-in hash with
// the same iteration count as the slowest real one, so it costs the same
// work as a wrong password and neither the answer nor its time tells the two
// apart.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/password_hash.h"

namespace vpnservice {

struct Account {
  std::string EmpNo;
  std::string Name;
  std::string Department;
  PasswordHash Password;
};

class Accounts {
 public:
  // The accounts of a file's text. Errors name the line at fault.
  static vpnproto::Result<Accounts> parse(std::string_view text);
  // The accounts of a file, which must exist.
  static vpnproto::Result<Accounts> load(const std::string& path);

  std::optional<Account> check(std::string_view empNo, std::string_view password) const;

  bool contains(std::string_view empNo) const { return accounts_.contains(empNo); }
  std::size_t size() const { return accounts_.size(); }

 private:
  Accounts();

  std::map<std::string, Account, std::less<>> accounts_;
  PasswordHash standIn_;
};

// Why a field cannot be stored, or none.
vpnproto::Status checkAccountFields(const Account& account);

// Adds an account to the file, which is created if missing. The file is
// rewritten whole through a new file that only its owner may read or write,
// then renamed into place, so a failure leaves the old file as it was.
vpnproto::Status addAccount(const std::string& path, const Account& account);

}  // namespace vpnservice
