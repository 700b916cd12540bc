// The device facts on Windows: the machine's DNS host name and the user of
// the process's access token, with the display name from the domain, the
// local account database or, failing both, the bare account name.

#define SECURITY_WIN32
#include <windows.h>
// Headers that need windows.h first.
#include <lm.h>
#include <sddl.h>
#include <security.h>
#include <userenv.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/system_error.h"
#include "internal/common/utf16_text.h"
#include "internal/common/windows_handles.h"
#include "internal/vpnclient/device.h"

namespace vpnclient {

namespace {

// Asks twice: the first call has no buffer and fails, but sets the size that the second one needs.
// The bytes hold a structure such as TOKEN_USER, whose SID pointer leads into the same buffer, so
// the vector must outlive every use of that SID. Moving the vector is fine, since its storage
// stays where it is.
vpnproto::Result<std::vector<BYTE>> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) {
    return vpnproto::fail(common::windowsError("GetTokenInformation", GetLastError()));
  }
  return buffer;
}

vpnproto::Result<std::string> sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text))
    return vpnproto::fail(common::windowsError("ConvertSidToStringSidW", GetLastError()));
  // ConvertSidToStringSidW leaves the text for its caller to free. It gets its owner before the
  // conversion below, which allocates and could throw.
  const common::LocalMemory<wchar_t> owned(text);
  return common::utf8FromUtf16(text);
}

// Only an account with a profile directory is taken for a user.
vpnproto::Status checkProfileDirectory(HANDLE token) {
  // Only the success of the query counts; the directory's name is dropped. The first call merely
  // finds the size.
  DWORD size = 0;
  GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring directory(size, L'\0');
  if (size == 0 || !GetUserProfileDirectoryW(token, directory.data(), &size)) {
    return vpnproto::Error{common::windowsError("GetUserProfileDirectoryW", GetLastError())};
  }
  return std::nullopt;
}

// The two halves of DOMAIN\name. They stay apart because accountFullName passes them to the system
// as separate arguments.
struct AccountName {
  std::wstring domain;
  std::wstring name;
};

vpnproto::Result<AccountName> lookUpUser(PSID sid) {
  DWORD nameSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use = SidTypeUnknown;
  // Finds the two buffer sizes, which count the terminating NUL at this stage.
  LookupAccountSidW(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use);
  std::wstring name(nameSize, L'\0');
  std::wstring domain(domainSize, L'\0');
  if (nameSize == 0 ||
      !LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use)) {
    return vpnproto::fail(common::windowsError("LookupAccountSidW", GetLastError()));
  }
  // A SID can also name a group, a computer or a deleted account. Such a lookup may succeed, yet
  // it is no user.
  if (use != SidTypeUser) return vpnproto::fail("LookupAccountSidW: not a user account");
  // On success the sizes count the characters without the terminating NUL.
  name.resize(nameSize);
  domain.resize(domainSize);
  return AccountName{std::move(domain), std::move(name)};
}

// A failed query counts as not joined, which costs no more than the attempt to get the display
// name from the domain.
bool joinedToDomain() {
  wchar_t* name = nullptr;
  NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
  if (NetGetJoinInformation(nullptr, &name, &status) != NERR_Success) return false;
  // Only the status is wanted, but the name is allocated all the same and has to be freed.
  const common::NetApiBuffer<wchar_t> owned(name);
  return status == NetSetupDomainName;
}

// nullopt means that no name could be had this way, and displayName then goes on to
// accountFullName.
std::optional<std::wstring> domainDisplayName(const std::wstring& samName) {
  ULONG size = 0;
  TranslateNameW(samName.c_str(), NameSamCompatible, NameDisplay, nullptr, &size);
  if (size == 0) return std::nullopt;
  std::wstring display(size, L'\0');
  if (!TranslateNameW(samName.c_str(), NameSamCompatible, NameDisplay, display.data(), &size))
    return std::nullopt;
  // The size may count the terminating NUL, so the text is cut at the first one; otherwise the NUL
  // would become part of the display name.
  display.resize(wcsnlen(display.c_str(), display.size()));
  return display;
}

// The account's full name as its server keeps it; empty is an answer too.
std::optional<std::wstring> accountFullName(const AccountName& account) {
  BYTE* info = nullptr;
  // Level 10 selects USER_INFO_10, the structure read below. For a local account the domain part
  // is the machine's own name, so it can serve as the server to ask.
  if (NetUserGetInfo(account.domain.c_str(), account.name.c_str(), 10, &info) != NERR_Success)
    return std::nullopt;
  const common::NetApiBuffer<BYTE> owned(info);
  const wchar_t* fullName = reinterpret_cast<const USER_INFO_10*>(info)->usri10_full_name;
  return std::wstring(fullName != nullptr ? fullName : L"");
}

// An empty name from either source ends the search. The bare account name is used only when the
// sources fail, not when they answer with nothing.
std::wstring displayName(const AccountName& account) {
  if (joinedToDomain()) {
    if (std::optional<std::wstring> display =
            domainDisplayName(account.domain + L"\\" + account.name))
      return *display;
  }
  if (std::optional<std::wstring> fullName = accountFullName(account)) return *fullName;
  return account.name;
}

}  // namespace

std::string_view operatingSystemName() { return "windows"; }

std::string systemVersion() { return windowsVersion(); }

vpnproto::Result<std::string> hostName() {
  std::wstring name(64, L'\0');
  DWORD size = static_cast<DWORD>(name.size());
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    const DWORD code = GetLastError();
    // Too small a buffer gives ERROR_MORE_DATA and the size needed, NUL included: a name of 70
    // characters asks for 71. A size that already fits would make a second try pointless, so it is
    // a failure too.
    if (code != ERROR_MORE_DATA || size <= name.size())
      return vpnproto::fail(common::windowsError("GetComputerNameExW", code));
    name.assign(size, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
      return vpnproto::fail(common::windowsError("GetComputerNameExW", GetLastError()));
    }
  }
  // On success the size leaves out the NUL. The minimum keeps resize from ever lengthening the
  // text, and the next line cuts at any NUL still inside.
  name.resize(std::min<std::size_t>(size, name.size()));
  name.resize(wcsnlen(name.c_str(), name.size()));
  return common::utf8FromUtf16(name);
}

// Every step that fails returns its error at once, so the account is handed out complete or not at
// all. The display name is the exception: it has fallbacks and cannot fail the lookup.
vpnproto::Result<UserAccount> currentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return vpnproto::fail(common::windowsError("OpenProcessToken", GetLastError()));
  }
  // Owned from here on, so that none of the early returns below has to close the handle.
  const common::UniqueHandle ownedToken(token);
  const vpnproto::Result<std::vector<BYTE>> user = tokenInformation(token, TokenUser);
  if (!user) return std::unexpected(user.error());
  const vpnproto::Result<std::vector<BYTE>> group = tokenInformation(token, TokenPrimaryGroup);
  if (!group) return std::unexpected(group.error());
  // Both SIDs point into the buffers held by user and group, which therefore stay alive to the end
  // of the function.
  const PSID userSid = reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid;
  const PSID groupSid = reinterpret_cast<const TOKEN_PRIMARY_GROUP*>(group->data())->PrimaryGroup;

  UserAccount account;
  vpnproto::Result<std::string> userId = sidText(userSid);
  if (!userId) return std::unexpected(userId.error());
  vpnproto::Result<std::string> groupId = sidText(groupSid);
  if (!groupId) return std::unexpected(groupId.error());
  // Checked before the name is looked up; an account without a profile directory fails the whole
  // lookup.
  if (vpnproto::Status profile = checkProfileDirectory(token)) return std::unexpected(*profile);
  const vpnproto::Result<AccountName> name = lookUpUser(userSid);
  if (!name) return std::unexpected(name.error());

  account.AccountName = common::utf8FromUtf16(name->domain + L"\\" + name->name);
  account.DisplayName = common::utf8FromUtf16(displayName(*name));
  account.UserID = std::move(*userId);
  account.GroupID = std::move(*groupId);
  return account;
}

}  // namespace vpnclient
