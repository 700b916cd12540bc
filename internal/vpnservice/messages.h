// Every text the service answers with, in one place: the access API's
// messages, the records page's, the words of the listeners' own refusals,
// and the reasons a record keeps for a refused login together with how the
// page shows them. Answers are for the employees, so they are Chinese; the
// stored reasons are short English words, for whoever reads the database.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vpnservice {

// The access API's answers (access_service.h).
namespace messages {
inline constexpr std::string_view kHello = "已记录本机信息，请输入员工工号和密码。";
inline constexpr std::string_view kBadRequest = "请求格式不正确";
inline constexpr std::string_view kUnknownAction = "不支持的操作";
inline constexpr std::string_view kBadChallenge = "挑战无效、已使用或已过期，请重新运行程序";
inline constexpr std::string_view kBadCredentials = "员工工号或密码错误";
inline constexpr std::string_view kDisabled = "该账号已停用";
inline constexpr std::string_view kBusy = "服务繁忙，请稍后再试";
inline constexpr std::string_view kTooFrequent = "请求过于频繁，请稍后再试";
inline constexpr std::string_view kInternal = "服务内部错误";
// The refusals the listeners make before a handler sees the request.
inline constexpr std::string_view kNotFound = "没有这个接口";
inline constexpr std::string_view kMethod = "只接受 POST 请求";
inline constexpr std::string_view kTooLarge = "请求内容过大";
inline constexpr std::string_view kHeadersTooLarge = "请求头过大";
inline constexpr std::string_view kUnsupportedType = "不支持的内容编码";
}  // namespace messages

// The records page's answers (records_page.h).
namespace pageMessages {
inline constexpr std::string_view kSignedIn = "已登录";
inline constexpr std::string_view kSignedOut = "已退出登录";
inline constexpr std::string_view kRefused = "员工工号或密码错误";
inline constexpr std::string_view kDisabled = "此账号已停用";
inline constexpr std::string_view kBusy = "服务繁忙，请稍后再试";
inline constexpr std::string_view kInternal = "服务内部错误";
inline constexpr std::string_view kBadRequest = "请求格式不正确";
inline constexpr std::string_view kBadType = "只接受表单或 JSON 格式的请求";
inline constexpr std::string_view kForeignOrigin = "请求不是来自本页面，已拒绝";
inline constexpr std::string_view kNoSession = "未登录或登录已过期，请重新登录";
inline constexpr std::string_view kNotFound = "没有这个页面";
inline constexpr std::string_view kMethod = "不支持此请求方法";
inline constexpr std::string_view kTooLarge = "请求内容过大";
inline constexpr std::string_view kHeadersTooLarge = "请求头过大";
inline constexpr std::string_view kAdmissionEnded = "已结束准入，该地址不再获准访问";
inline constexpr std::string_view kNoSuchAdmission = "该地址没有你的有效准入";
}  // namespace pageMessages

// The answer to an admitted login: the address let in, and until when (the
// service's local time with its offset from UTC, access/time_text.h).
inline std::string admittedMessage(std::string_view address, std::string_view until) {
  return "准入成功，本机地址 " + std::string(address) + " 已获准访问，有效期至 " +
         std::string(until) + "。";
}

// The answer to a login or sign-in refused for too many failures: how long
// to wait before trying again. One wording for the client and the page.
inline std::string throttledMessage(std::chrono::seconds wait) {
  return "登录失败次数过多，请在 " + std::to_string(wait.count()) + " 秒后再试";
}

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

// A stored reason as the page shows it; a reason this version does not
// know (written by another) is shown as stored.
inline std::string_view reasonText(std::string_view reason) {
  struct Shown {
    std::string_view stored;
    std::string_view shown;
  };
  static constexpr Shown kShown[] = {
      {reasons::kBadCredentials, "员工工号或密码错误"},
      {reasons::kDisabled, "账号已停用"},
      {reasons::kBadChallenge, "挑战无效"},
      {reasons::kExpiredChallenge, "挑战已过期"},
      {reasons::kUsedChallenge, "挑战已使用"},
      {reasons::kThrottled, "登录失败次数过多"},
      {reasons::kBusy, "服务繁忙"},
      {reasons::kInternal, "服务内部错误"},
  };
  for (const Shown& s : kShown) {
    if (s.stored == reason) return s.shown;
  }
  return reason;
}

}  // namespace vpnservice
