// The records of the access protocol and the credential bundle. They are
// plain values: copying one copies every field and nothing is shared. Every
// text is UTF-8 and empty unless filled.
#pragma once

#include <optional>
#include <string>

namespace vpnproto {

// The credential bundle built into the program: everything one build needs
// to reach its one access endpoint.
struct Bundle {
  std::string Endpoint;  // "endpoint"
  std::string Cert;      // "cert", PEM
  std::string Key;       // "key", PEM
  std::string Version;   // "version"
  std::string ServerCA;  // "server_ca", PEM; empty: the system's roots
  friend bool operator==(const Bundle&, const Bundle&) = default;
};

// The description of the client machine and its user.
struct Device {
  std::string OS;        // "os"
  std::string Arch;      // "arch"
  std::string Hostname;  // "hostname"
  std::string Username;  // "username"
  std::string Name;      // "name"
  std::string UID;       // "uid"
  std::string GID;       // "gid"
  std::string Uname;     // "uname"
  friend bool operator==(const Device&, const Device&) = default;
};

// What the client sends: "hello" with the device description, then "login"
// with the challenge and the operator's answers.
struct Request {
  std::string Action;       // "action", always written
  vpnproto::Device Device;  // "device", always written
  std::string Challenge;    // "challenge", left out when empty
  std::string EmpNo;        // "emp_no", left out when empty
  std::string Password;     // "password", left out when empty
  friend bool operator==(const Request&, const Request&) = default;
};

// What the access endpoint answers.
struct Reply {
  std::string Message;                     // "message"
  std::string Challenge;                   // "challenge"
  std::string IP;                          // "ip"
  std::string EmpNo;                       // "emp_no"
  std::string Name;                        // "name"
  std::string Department;                  // "department"
  std::optional<vpnproto::Device> Device;  // "device", absent unless sent
  friend bool operator==(const Reply&, const Reply&) = default;
};

}  // namespace vpnproto
