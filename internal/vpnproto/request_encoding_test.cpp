/*
 * Compares the output of encodeRequest with complete JSON texts, so the order of members, the
 * escaping and the absence of white space are all fixed at once. The cases cover a hello with a
 * full device, a login with awkward password bytes, and the members that vanish when empty.
 */
#include "internal/vpnproto/request_encoding.h"

#include <gtest/gtest.h>

namespace vpnproto {
namespace {

TEST(EncodeRequest, WritesHelloWithTheWholeDevice) {
  Request hello;
  hello.Action = "hello";
  hello.Device = {.OS = "windows",
                  .Arch = "amd64",
                  .Hostname = "PC-01",
                  .Username = "CORP\\alice",
                  .Name = "\xE5\xBC\xA0\xE4\xB8\x89",
                  .UID = "S-1-5-21-1-2-3-1001",
                  .GID = "S-1-5-21-1-2-3-513",
                  .Uname = "Windows 10.0.19045"};
  // The name stands in an ordinary literal between raw ones, because a raw string would keep \xE5
  // as four characters.
  EXPECT_EQ(encodeRequest(hello),
            R"({"action":"hello","device":{"os":"windows","arch":"amd64","hostname":"PC-01",)"
            R"("username":"CORP\\alice","name":")"
            "\xE5\xBC\xA0\xE4\xB8\x89"
            R"(","uid":"S-1-5-21-1-2-3-1001","gid":"S-1-5-21-1-2-3-513",)"
            R"("uname":"Windows 10.0.19045"}})");
}

// Even a device with nothing filled in is written with all eight members, so the tests below share
// this text.
constexpr std::string_view kEmptyDevice =
    R"({"os":"","arch":"","hostname":"","username":"","name":"","uid":"","gid":"","uname":""})";

TEST(EncodeRequest, WritesLoginWithEmptyDeviceAndEscapedPassword) {
  Request login;
  login.Action = "login";
  login.Challenge = "c-123";
  login.EmpNo = "E0042";
  login.Password = "<p>&\t\xFF\x7F\xC2\x85";
  EXPECT_EQ(encodeRequest(login),
            std::string(R"({"action":"login","device":)") + std::string(kEmptyDevice) +
                R"(,"challenge":"c-123","emp_no":"E0042","password":"\u003cp\u003e\u0026\t\ufffd)"
                "\x7F\xC2\x85\"}");
}

TEST(EncodeRequest, LeavesOutEmptyChallengeEmployeeNumberAndPassword) {
  const struct {
    // tail is what must follow the device, closing brace included.
    std::string_view challenge, empNo, password, tail;
  } cases[] = {
      {"", "", "", "}"},
      {"c", "", "", R"(,"challenge":"c"})"},
      {"", "7", "", R"(,"emp_no":"7"})"},
      {"", "", "pw", R"(,"password":"pw"})"},
      {"", "7", "pw", R"(,"emp_no":"7","password":"pw"})"},
  };
  for (const auto& c : cases) {
    Request login;
    login.Action = "login";
    login.Challenge = c.challenge;
    login.EmpNo = c.empNo;
    login.Password = c.password;
    EXPECT_EQ(encodeRequest(login), std::string(R"({"action":"login","device":)") +
                                        std::string(kEmptyDevice) + std::string(c.tail));
  }
}

// Unlike the three optional texts, an empty action keeps its member.
TEST(EncodeRequest, WritesAnEmptyActionAsEmptyText) {
  EXPECT_EQ(encodeRequest(Request{}),
            std::string(R"({"action":"","device":)") + std::string(kEmptyDevice) + "}");
}

}  // namespace
}  // namespace vpnproto
