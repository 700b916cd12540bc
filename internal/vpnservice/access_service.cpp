/*
 * Turns one request body into an answer and files one access record about it. handle() decodes the
 * body, wipes it, passes "hello" and "login" to their own methods and files the record last, once
 * the status is known. The two actions are tied by the challenge: hello() issues it, and login()
 * must redeem it before the password is looked at.
 */
#include "internal/vpnservice/access_service.h"

#include "internal/vpnclient/secret.h"
#include "internal/vpnproto/json_binding.h"
#include "internal/vpnproto/record_fields.h"

namespace vpnservice {

namespace {

// One JSON request object (or null) with nothing but white space after it.
std::optional<vpnproto::Request> decodeRequest(std::string_view body) {
  vpnproto::Request request;
  vpnproto::JsonRecordReader reader(vpnproto::jsonFields(request));
  // What follows the object: for `{"action":"hello"} x` that is " x", so the body is refused.
  const std::string_view rest = body.substr(reader.feed(body));
  if (reader.end() || rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    // A body that fails late may already have filled in the password.
    vpnclient::wipe(request.Password);
    return std::nullopt;
  }
  return request;
}

}  // namespace

Answer refusal(int status, std::string_view message) {
  Answer answer{status, {}, {}};
  answer.Reply.Message = message;
  return answer;
}

AccessService::AccessService(Accounts accounts, Clock clock)
    : accounts_(std::move(accounts)), challenges_(clock), records_(clock) {}

Answer AccessService::handle(std::string& body, std::string_view sourceIp) {
  std::optional<vpnproto::Request> request = decodeRequest(body);
  vpnclient::wipe(body);
  Answer answer;
  if (!request) {
    answer = refusal(400, messages::kBadRequest);
  } else if (request->Action == "hello") {
    answer = hello(sourceIp);
  } else if (request->Action == "login") {
    answer = login(*request);
  } else {
    answer = refusal(400, messages::kUnknownAction);
  }
  AccessRecord record;
  record.IP = sourceIp;
  // An undecodable body is still recorded, with only its address, time and status 400.
  if (request) {
    answer.Action = request->Action;
    record.Action = request->Action;
    if (request->Action == "hello") record.Device = request->Device;
    if (request->Action == "login") record.EmpNo = request->EmpNo;
    // Not earlier: login() above reads the password from this same request.
    vpnclient::wipe(request->Password);
  }
  record.Status = answer.Status;
  records_.add(std::move(record));
  return answer;
}

Answer AccessService::hello(std::string_view sourceIp) {
  vpnproto::Result<std::string> challenge = challenges_.issue();
  if (!challenge) return refusal(500, messages::kInternal);
  Answer answer{200, {}, {}};
  answer.Reply.Message = messages::kHello;
  answer.Reply.Challenge = std::move(*challenge);
  answer.Reply.IP = sourceIp;
  return answer;
}

Answer AccessService::login(const vpnproto::Request& request) {
  // Redeeming comes first, so a wrong password uses up the challenge too and the next attempt
  // needs a new "hello".
  if (!challenges_.redeem(request.Challenge)) return refusal(403, messages::kBadChallenge);
  const std::optional<Account> account = accounts_.check(request.EmpNo, request.Password);
  if (!account) return refusal(401, messages::kBadCredentials);
  Answer answer{200, {}, {}};
  answer.Reply.Message = messages::kLogin;
  answer.Reply.EmpNo = account->EmpNo;
  answer.Reply.Name = account->Name;
  answer.Reply.Department = account->Department;
  return answer;
}

}  // namespace vpnservice
