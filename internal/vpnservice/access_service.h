// AccessService is the access endpoint's logic, apart from HTTP and TLS: the
// body of one POST to /api/vpn/access and the client's source IP address in,
// the HTTP status and the JSON reply out.
//
//   "hello": a fresh challenge (challenges.h), the source IP and a message;
//            200. The device description is recorded.
//   "login": the challenge must be one that was issued, is unused and has not
//            expired (403 otherwise; it is used up either way), then the
//            employee number and password must match an account (401
//            otherwise, the same answer for an unknown number and a wrong
//            password); 200 with the message, employee number, name and
//            department.
//   A body that is not one JSON request object: 400. Another action: 400.
//
// Every request that reaches here is recorded (access_records.h). The
// password is wiped from memory once checked and is never recorded.
#pragma once

#include <string>
#include <string_view>

#include "internal/vpnproto/records.h"
#include "internal/vpnservice/access_records.h"
#include "internal/vpnservice/accounts.h"
#include "internal/vpnservice/challenges.h"
#include "internal/vpnservice/clock.h"

namespace vpnservice {

// The answer to one request. Action is the request's action as it came, for
// the log; empty when the body could not be read.
struct Answer {
  int Status = 0;
  vpnproto::Reply Reply;
  std::string Action;
};

// The answer's messages. Refusals that the HTTP layer makes itself use the
// last four.
namespace messages {
inline constexpr std::string_view kHello = "已记录本机信息，请输入员工工号和密码。";
inline constexpr std::string_view kLogin = "准入成功，本机已获准访问。";
inline constexpr std::string_view kBadRequest = "请求格式不正确";
inline constexpr std::string_view kUnknownAction = "不支持的操作";
inline constexpr std::string_view kBadChallenge = "挑战无效、已使用或已过期，请重新运行程序";
inline constexpr std::string_view kBadCredentials = "员工工号或密码错误";
inline constexpr std::string_view kInternal = "服务内部错误";
inline constexpr std::string_view kNotFound = "没有这个接口";
inline constexpr std::string_view kMethod = "只接受 POST 请求";
inline constexpr std::string_view kTooLarge = "请求内容过大";
}  // namespace messages

class AccessService {
 public:
  AccessService(Accounts accounts, Clock clock);

  // The body is wiped once read: it may hold a password.
  Answer handle(std::string& body, std::string_view sourceIp);

  // The records of the last hour, oldest first.
  std::vector<AccessRecord> records() { return records_.recent(); }

 private:
  Answer hello(std::string_view sourceIp);
  Answer login(const vpnproto::Request& request);

  const Accounts accounts_;
  ChallengeStore challenges_;
  AccessRecords records_;
};

// An answer that is only a status and a message.
Answer refusal(int status, std::string_view message);

}  // namespace vpnservice
