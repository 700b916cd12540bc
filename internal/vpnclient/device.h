// DeviceInfo describes the machine and the user the client runs as, for the
// "hello" request. It never fails: a fact that cannot be read is empty, and
// the four user fields come from one lookup or are all empty. Every fact
// that comes from the system is cleaned by terminalText; OS and Arch are the
// build's own names.
#pragma once

#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"

namespace vpnclient {

vpnproto::Device DeviceInfo();

// The result of the user lookup.
struct UserAccount {
  std::string AccountName;
  std::string DisplayName;
  std::string UserID;
  std::string GroupID;
};

// The platform's operations, in device_windows.cpp or device_posix.cpp.
std::string_view operatingSystemName();  // "windows", "linux", "darwin"
vpnproto::Result<std::string> hostName();
vpnproto::Result<UserAccount> currentUser();
std::string systemVersion();  // the Uname text

// "Windows <major>.<minor> build <build>" from RtlGetVersion; Windows only.
std::string windowsVersion();

// The architecture the client is built for, named as the Windows build
// names it: "amd64", "arm64", "386", ...
std::string_view architectureName();

// DeviceInfo's rules over the platform's results, apart from the platform.
vpnproto::Device assembleDevice(std::string_view os, std::string_view arch,
                                const vpnproto::Result<std::string>& host,
                                const vpnproto::Result<UserAccount>& user,
                                std::string_view version);

}  // namespace vpnclient
