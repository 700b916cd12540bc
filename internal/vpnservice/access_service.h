// AccessService answers POST /api/vpn/access: the body of one request and
// the client's source address in, the HTTP status and the JSON reply out,
// through HttpHandler's `done`, possibly from a hashing thread.
//
//   "hello": an access record (time, source address, the device with each
//            field cut to RecordLimits::maxFieldBytes), a challenge that
//            carries the record's id (challenges.h), the source address and
//            a message; 200.
//   "login": the challenge must be authentic, unused and in time, else 403,
//            and the attempt is a record of its own with the claimed number.
//            Then LoginCheck (login_check.h): too many failures 429, the
//            hashing queue full 503, a wrong password or unknown number 401
//            (one answer for both), a disabled account 403; 200 with the
//            message, employee number, name and department. The "hello"'s
//            record takes the outcome and the claimed number.
//   A body that is not one JSON request object: 400. Another action: 400.
//   The store failing: 500. The store's queue full (AccessSettings): 503.
//
// The password is wiped once checked and is never recorded or logged; the
// request's body is wiped once read.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/vpnproto/records.h"
#include "internal/vpnservice/challenges.h"
#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/http_handler.h"
#include "internal/vpnservice/login_check.h"
#include "internal/vpnservice/store.h"
#include "internal/vpnservice/work_pool.h"

namespace vpnservice {

// The answer's messages. Refusals that the HTTP layer makes itself use the
// last four.
namespace messages {
inline constexpr std::string_view kHello = "已记录本机信息，请输入员工工号和密码。";
inline constexpr std::string_view kLogin = "准入成功，本机已获准访问。";
inline constexpr std::string_view kBadRequest = "请求格式不正确";
inline constexpr std::string_view kUnknownAction = "不支持的操作";
inline constexpr std::string_view kBadChallenge = "挑战无效、已使用或已过期，请重新运行程序";
inline constexpr std::string_view kBadCredentials = "员工工号或密码错误";
inline constexpr std::string_view kDisabled = "该账号已停用";
inline constexpr std::string_view kBusy = "服务繁忙，请稍后再试";
inline constexpr std::string_view kInternal = "服务内部错误";
inline constexpr std::string_view kNotFound = "没有这个接口";
inline constexpr std::string_view kMethod = "只接受 POST 请求";
inline constexpr std::string_view kTooLarge = "请求内容过大";
}  // namespace messages

// The message of a 429: how long to wait before trying again.
std::string throttledMessage(std::chrono::seconds wait);

// Why a record's login was refused (AccessRecord::reason), as stored.
namespace reasons {
inline constexpr std::string_view kBadCredentials = "wrong number or password";
inline constexpr std::string_view kDisabled = "account disabled";
inline constexpr std::string_view kBadChallenge = "challenge not valid";
inline constexpr std::string_view kExpiredChallenge = "challenge expired";
inline constexpr std::string_view kUsedChallenge = "challenge already used";
inline constexpr std::string_view kThrottled = "too many failed logins";
inline constexpr std::string_view kBusy = "service busy";
inline constexpr std::string_view kInternal = "service error";
}  // namespace reasons

// Temporary, for the cpp-httplib server (https_server.h): an answer as it
// takes one. Action is the request's action, for its log.
struct Answer {
  int Status = 0;
  vpnproto::Reply Reply;
  std::string Action;
};
Answer refusal(int status, std::string_view message);

// The access API's settings. Every request's store work runs on a pool of
// its own, so that no network thread waits on the store; when its queue is
// full the answer is 503 at once.
struct AccessSettings {
  RecordLimits records;
  std::size_t storeThreads = 4;
  std::size_t storeQueue = 256;
};

// A JSON reply as an HTTP answer to the request: its status, the reply's
// JSON (reply_encoding.h), not to be cached, keep-alive as the request asked.
HttpResponse jsonResponse(const HttpRequest& request, int status, const vpnproto::Reply& reply);

class AccessService : public HttpHandler {
 public:
  // The store and the login check must outlive the service.
  static vpnproto::Result<std::unique_ptr<AccessService>> make(Store& store, LoginCheck& logins,
                                                               AccessSettings settings,
                                                               Clock wall = systemClock(),
                                                               SteadyClock steady = steadyClock());

  void handle(HttpRequest& request, const Peer& peer, HttpDone done) override;

  // Temporary, for the cpp-httplib server until the Beast listeners take
  // its place: handle() that waits for the answer. The body is wiped.
  Answer handle(std::string& body, std::string_view sourceIp);

 private:
  AccessService(Store& store, LoginCheck& logins, AccessSettings settings, Clock wall,
                Challenges challenges);

  // What handle() answers, before it becomes an HTTP response.
  struct Verdict;
  using Answered = std::function<void(Verdict)>;
  void answer(std::string& body, const Peer& peer, Answered answered);
  void hello(const vpnproto::Request& request, const Peer& peer, Answered& answered);
  void login(vpnproto::Request& request, const Peer& peer, Answered answered);

  Store& store_;
  LoginCheck& logins_;
  const RecordLimits limits_;
  const Clock wall_;
  const Challenges challenges_;
  WorkPool pool_;  // last: its threads end before the members they use
};

}  // namespace vpnservice
