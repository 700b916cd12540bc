/*
 * Gathers the device facts and turns them into one record. DeviceInfo calls the platform's
 * operations and hands their results to assembleDevice, which asks the system nothing and so can
 * be tried with made-up results, failures included. A failed result leaves its fields empty.
 */
#include "internal/vpnclient/device.h"

#include "internal/common/terminal_text.h"

namespace vpnclient {

vpnproto::Device DeviceInfo() {
  return assembleDevice(operatingSystemName(), architectureName(), hostName(), currentUser(),
                        systemVersion());
}

// Settled by the compiler's target, not by the machine: a 32-bit x86 build answers "386" on a
// 64-bit system too. A target outside these cases gives an empty name.
std::string_view architectureName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "";
#endif
}

vpnproto::Device assembleDevice(std::string_view os, std::string_view arch,
                                const vpnproto::Result<std::string>& host,
                                const vpnproto::Result<UserAccount>& user,
                                std::string_view version) {
  vpnproto::Device device;
  device.OS = os;
  device.Arch = arch;
  if (host) device.Hostname = common::terminalText(*host);
  if (user) {
    device.Username = common::terminalText(user->AccountName);
    device.Name = common::terminalText(user->DisplayName);
    device.UID = common::terminalText(user->UserID);
    device.GID = common::terminalText(user->GroupID);
  }
  device.Uname = common::terminalText(version);
  return device;
}

}  // namespace vpnclient
