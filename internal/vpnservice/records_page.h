// RecordsPage serves the access records to browsers, on the listener that
// needs no client certificate:
//
//   GET  /records                  the page (records_page_assets.h), with
//   GET  /records/page.css         its style sheet and
//   GET  /records/page.js          its script
//   GET  /api/vpn/records          the guest summary of the last hour (record_views.h)
//   GET  /api/vpn/records/mine     the signed-in employee's own records; 401 without a session
//   POST /api/vpn/records/signin   employee number and password (sign_in_body.h) through
//                                  LoginCheck, the same accounts and throttle as logins;
//                                  200 with a session cookie (page_session.h), else a refusal
//   POST /api/vpn/records/signout  ends the session: removed from the store, cookie cleared
//
// The two POSTs change state, so each must come from the page itself: its
// Origin (or, lacking one, its Referer) must be this listener's own HTTPS
// origin, else 403 before anything else is looked at. Every answer carries a
// Content-Security-Policy that allows nothing but this origin's own script
// and style (no inline script, no framing), nosniff and a same-origin
// referrer policy; the API's answers are never stored by a cache. JSON
// answers other than the views are {"message": TEXT}.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/http_handler.h"
#include "internal/vpnservice/login_check.h"
#include "internal/vpnservice/store.h"

namespace vpnservice {

struct RecordsPageSettings {
  std::chrono::seconds sessionLifetime = std::chrono::minutes(15);
  // How far back the views look; records older than this are gone anyway.
  std::chrono::seconds window = std::chrono::hours(1);
  // The guest summary is worked out at most once in this time and shared by
  // every guest who asks meanwhile, so asking often costs the store nothing.
  std::chrono::milliseconds guestViewReuse{2000};
};

// The page's own texts.
namespace pageMessages {
inline constexpr std::string_view kSignedIn = "已登录";
inline constexpr std::string_view kSignedOut = "已退出登录";
inline constexpr std::string_view kRefused = "员工工号或密码错误";
inline constexpr std::string_view kDisabled = "此账号已停用";
inline constexpr std::string_view kThrottled = "失败次数过多，请稍后再试（约 %d 秒后）";
inline constexpr std::string_view kBusy = "服务繁忙，请稍后再试";
inline constexpr std::string_view kInternal = "服务内部错误";
inline constexpr std::string_view kBadRequest = "请求格式不正确";
inline constexpr std::string_view kBadType = "只接受表单或 JSON 格式的请求";
inline constexpr std::string_view kForeignOrigin = "请求不是来自本页面，已拒绝";
inline constexpr std::string_view kNoSession = "未登录或登录已过期，请重新登录";
inline constexpr std::string_view kNotFound = "没有这个页面";
inline constexpr std::string_view kMethod = "不支持此请求方法";
}  // namespace pageMessages

class RecordsPage : public HttpHandler {
 public:
  RecordsPage(Store& store, LoginCheck& logins, RecordsPageSettings settings = {},
              Clock clock = systemClock(), SteadyClock steady = steadyClock());

  void handle(HttpRequest& request, const Peer& peer, HttpDone done) override;

 private:
  HttpResponse guestRecords(const HttpRequest& request);
  HttpResponse ownRecords(const HttpRequest& request, LogFields& log);
  void signIn(HttpRequest& request, const Peer& peer, HttpDone done);
  HttpResponse signOut(const HttpRequest& request);

  Store& store_;
  LoginCheck& logins_;
  const RecordsPageSettings settings_;
  const Clock clock_;
  const SteadyClock steady_;

  std::mutex guestMutex_;
  std::string guestView_;  // the last summary worked out, and when
  SteadyTime guestViewTime_;
};

}  // namespace vpnservice
