#include "internal/vpnservice/access/access_service.h"

#include "internal/common/secret.h"
#include "internal/vpnproto/json_binding.h"
#include "internal/vpnproto/record_fields.h"
#include "internal/vpnproto/utf8.h"
#include "internal/vpnservice/access/reply_encoding.h"
#include "internal/vpnservice/access/time_text.h"
#include "internal/vpnservice/messages.h"

namespace vpnservice {

using std::chrono::seconds;

// Built by position as {status, reply, log, retryAfter} at most returns below, so the order of the
// members must stay as it is.
struct AccessService::Verdict {
  int status = 0;
  vpnproto::Reply reply;
  LogFields log;
  std::chrono::seconds retryAfter{0};  // sent when not zero
};

namespace {

// One JSON request object (or null) with nothing but white space after it.
std::optional<vpnproto::Request> decodeRequest(std::string_view body) {
  vpnproto::Request request;
  vpnproto::JsonRecordReader reader(vpnproto::jsonFields(request));
  // feed() gives the number of bytes it took, so the rest must be white space: `{"action":"hello"}
  // x` is refused, a newline at the end is not.
  const std::string_view rest = body.substr(reader.feed(body));
  if (reader.end() || rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    // A body can fail after its password was already read, so the half-filled request is wiped
    // before it is dropped.
    common::wipe(request.Password);
    return std::nullopt;
  }
  return request;
}

std::string cut(std::string_view text, std::size_t maxBytes) {
  return std::string(vpnproto::cutUtf8(text, maxBytes));
}

// Cuts each field on its own, so a long one takes no room from the others. The braces fill Device
// by position and must follow the order of its members.
vpnproto::Device cutDevice(const vpnproto::Device& device, std::size_t maxBytes) {
  return {cut(device.OS, maxBytes),       cut(device.Arch, maxBytes),
          cut(device.Hostname, maxBytes), cut(device.Username, maxBytes),
          cut(device.Name, maxBytes),     cut(device.UID, maxBytes),
          cut(device.GID, maxBytes),      cut(device.Uname, maxBytes)};
}

vpnproto::Reply messageReply(std::string_view message) {
  vpnproto::Reply reply;
  reply.Message = message;
  return reply;
}

// Why a record is not in the store, for the log line; empty when it is.
std::string notStored(const RecordKept& kept) {
  if (!kept) return "the record was not stored: " + kept.error().text;
  if (!*kept) return std::string(kRecordNotKept);
  return {};
}

// A login whose challenge leads to no record still leaves one; when it
// cannot, the log line says why.
void loneRecord(Store& store, const RecordLimits& limits, WallTime time, const Peer& peer,
                std::string_view empNo, Outcome outcome, std::string_view reason, LogFields& log) {
  AccessRecord record;
  record.time = time;
  record.sourceAddress = peer.address;
  record.outcome = outcome;
  record.reason = reason;
  record.empNo = empNo;
  const AccessRecord* one[] = {&record};
  const std::vector<RecordKept> kept = store.addRecords(one, limits);
  std::string why = kept.empty() ? "the record was not stored" : notStored(kept.front());
  if (!why.empty()) log.error = std::move(why);
}

// The message that answers a login the check has judged.
std::string verdictMessage(const LoginResult& result) {
  switch (result.verdict) {
    case LoginVerdict::kAdmitted:
      if (!result.admission) break;
      return admittedMessage(result.admission->admission.address.text(),
                             localTimeText(result.admission->admission.end));
    case LoginVerdict::kRefused:
      return std::string(messages::kBadCredentials);
    case LoginVerdict::kDisabled:
      return std::string(messages::kDisabled);
    case LoginVerdict::kThrottled:
      return throttledMessage(result.wait);
    case LoginVerdict::kBusy:
      return std::string(messages::kBusy);
    case LoginVerdict::kFailed:
      break;
  }
  return std::string(messages::kInternal);
}

// The outcome of a login as its log line and the metrics name it.
std::string_view verdictName(LoginVerdict verdict) {
  switch (verdict) {
    case LoginVerdict::kAdmitted:
      return "admitted";
    case LoginVerdict::kRefused:
      return "refused";
    case LoginVerdict::kDisabled:
      return "disabled";
    case LoginVerdict::kThrottled:
      return "throttled";
    case LoginVerdict::kBusy:
      return "busy";
    case LoginVerdict::kFailed:
      break;
  }
  return "failed";
}

}  // namespace

vpnproto::Result<std::unique_ptr<AccessService>> AccessService::make(
    Store& store, LoginCheck& logins, AdmissionTable& admissions, AccessSettings settings,
    common::WorkPool& storePool, Clock wall, SteadyClock steady) {
  vpnproto::Result<Challenges> challenges =
      Challenges::make(store, settings.challenges, wall, steady);
  if (!challenges) return std::unexpected(challenges.error());
  return std::unique_ptr<AccessService>(
      new AccessService(store, logins, admissions, settings, storePool, std::move(wall),
                        std::move(steady), std::move(*challenges)));
}

AccessService::AccessService(Store& store, LoginCheck& logins, AdmissionTable& admissions,
                             AccessSettings settings, common::WorkPool& storePool, Clock wall,
                             SteadyClock steady, Challenges challenges)
    : store_(store),
      logins_(logins),
      admissions_(admissions),
      limits_(settings.records),
      admissionLifetime_(std::min(settings.admissionLifetime, kLongestAdmission)),
      wall_(std::move(wall)),
      steady_(std::move(steady)),
      challenges_(std::move(challenges)),
      buckets_(settings.helloBurst, settings.helloRefillPerSecond, settings.helloBucketSources),
      pool_(storePool),
      records_(settings.recordBatch, settings.recordQueue,
               [this](std::span<const AccessRecord* const> records) {
                 return store_.addRecords(records, limits_);
               }) {}

void AccessService::handle(HttpRequest& request, const Peer& peer, HttpDone done) {
  // The callback owns done, because the answer may come long after handle() has returned.
  answer(request.body, peer, [done = std::move(done)](Verdict outcome) {
    HttpAnswer answer = jsonAnswer(outcome.status, encodeReply(outcome.reply));
    if (outcome.retryAfter.count() > 0) {
      answer.set("Retry-After", std::to_string(outcome.retryAfter.count()));
    }
    done(std::move(answer), std::move(outcome.log));
  });
}

HttpAnswer AccessService::refusal(Refusal refusal) {
  std::string_view text = messages::kBadRequest;
  switch (refusal) {
    case Refusal::kNotFound:
      text = messages::kNotFound;
      break;
    case Refusal::kMethodNotAllowed:
      text = messages::kMethod;
      break;
    case Refusal::kTooLarge:
      text = messages::kTooLarge;
      break;
    case Refusal::kHeadersTooLarge:
      text = messages::kHeadersTooLarge;
      break;
    case Refusal::kUnsupportedType:
      text = messages::kUnsupportedType;
      break;
    case Refusal::kBadRequest:
      break;
  }
  return jsonAnswer(statusOf(refusal), encodeReply(messageReply(text)));
}

void AccessService::answer(std::string& body, const Peer& peer, Answered answered) {
  std::optional<vpnproto::Request> request = decodeRequest(body);
  common::wipe(body);
  if (!request) return answered({400, messageReply(messages::kBadRequest), {}, {}});
  common::WipeOnExit wipe(request->Password);
  if (request->Action == "hello") return takeHello(*request, peer, std::move(answered));
  if (request->Action == "login") return takeLogin(*request, peer, std::move(answered));
  answered({400, messageReply(messages::kUnknownAction), {cut(request->Action, 64), {}}, {}});
}

// A hello within its source's bucket goes to the store pool.
void AccessService::takeHello(vpnproto::Request& request, const Peer& peer, Answered answered) {
  common::wipe(request.Password);
  if (!buckets_.take(peer.address, steady_())) {
    return answered({429, messageReply(messages::kTooFrequent), {"hello", {}}, seconds(1)});
  }
  auto work = std::make_shared<std::pair<vpnproto::Request, Answered>>(std::move(request),
                                                                       std::move(answered));
  const bool queued = pool_.tryPost([this, work, peer] { hello(work->first, peer, work->second); });
  if (!queued) work->second({503, messageReply(messages::kBusy), {"hello", {}}, seconds(1)});
}

// A login takes its place among the hashing shares before anything is spent
// on it: over its source's or number's share, it is busy at once. Then it
// goes to the store pool.
void AccessService::takeLogin(vpnproto::Request& request, const Peer& peer, Answered answered) {
  const std::string empNo = cut(request.EmpNo, kMaxRecordNoteBytes);
  LoginCheck::Pass pass = logins_.admit(CheckLane::kAccess, empNo, peer.address);
  if (!pass) return answered({503, messageReply(messages::kBusy), {"login", empNo}, seconds(1)});
  auto work = std::make_shared<std::pair<vpnproto::Request, Answered>>(std::move(request),
                                                                       std::move(answered));
  common::wipe(request.Password);
  const bool queued = pool_.tryPost([this, work, peer, pass]() mutable {
    login(work->first, peer, std::move(pass), std::move(work->second));
  });
  if (!queued) {
    common::wipe(work->first.Password);
    work->second({503, messageReply(messages::kBusy), {"login", {}}, seconds(1)});
  }
}

void AccessService::hello(const vpnproto::Request& request, const Peer& peer, Answered& answered) {
  AccessRecord record;
  record.time = wall_();
  record.sourceAddress = peer.address;
  record.device = cutDevice(request.Device, limits_.maxFieldBytes);
  // Answered by the thread that writes the batch holding the record, once
  // it is written; this one goes on meanwhile.
  const bool queued = records_.add(
      std::move(record), [this, address = peer.address, answered](const RecordKept& kept) {
        helloStored(kept, address, answered);
      });
  if (!queued) answered({503, messageReply(messages::kBusy), {"hello", {}}, seconds(1)});
}

// A record its source's share cannot hold is a refusal, as a full queue is,
// not a fault of the store's.
void AccessService::helloStored(const RecordKept& kept, const std::string& address,
                                const Answered& answered) {
  const LogFields log{"hello", {}};
  if (kept && !*kept) {
    LogFields refused = log;
    refused.error = notStored(kept);
    return answered({503, messageReply(messages::kBusy), refused, seconds(1)});
  }
  vpnproto::Result<std::string> challenge =
      kept ? challenges_.issue(**kept) : std::unexpected(kept.error());
  if (!challenge) {
    LogFields failed = log;
    failed.error = challenge.error().text;
    return answered({500, messageReply(messages::kInternal), failed, {}});
  }
  vpnproto::Reply reply = messageReply(messages::kHello);
  reply.Challenge = std::move(*challenge);
  reply.IP = address;
  answered({200, std::move(reply), log, {}});
}

void AccessService::login(vpnproto::Request& request, const Peer& peer, LoginCheck::Pass pass,
                          Answered answered) {
  common::WipeOnExit wipe(request.Password);
  std::string empNo = cut(request.EmpNo, kMaxRecordNoteBytes);
  LogFields log{"login", empNo};
  // The address the login admits; the listener's peer always has one.
  const std::optional<common::IpAddress> source = common::parseIpAddress(peer.address);
  if (!source) {
    log.outcome = "failed";
    log.error = "the source address is no IP address";
    return answered({500, messageReply(messages::kInternal), log, {}});
  }
  const vpnproto::Result<RedeemedChallenge> redeemed = challenges_.redeem(request.Challenge);
  if (!redeemed) {
    log.outcome = "failed";
    log.error = redeemed.error().text;
    return answered({500, messageReply(messages::kInternal), log, {}});
  }
  if (redeemed->state != ChallengeState::kGood) {
    const std::string_view reason =
        redeemed->state == ChallengeState::kExpired ? reasons::kExpiredChallenge
        : redeemed->state == ChallengeState::kUsed  ? reasons::kUsedChallenge
                                                    : reasons::kBadChallenge;
    pass.reset();  // its share is free before the answer goes
    log.outcome = "bad_challenge";
    if (!buckets_.take(peer.address, steady_())) {
      return answered({429, messageReply(messages::kTooFrequent), log, seconds(1)});
    }
    loneRecord(store_, limits_, wall_(), peer, empNo, Outcome::kRefused, reason, log);
    return answered({403, messageReply(messages::kBadChallenge), log, {}});
  }

  // The answer comes from a store-pool thread, perhaps another one, once
  // the check's end has given the hello's record its outcome: it takes what
  // it needs by value, and the store and the table, which outlive the
  // service's users.
  auto settle = [&store = store_, &admissions = admissions_, limits = limits_, wall = wall_, peer,
                 empNo, log, answered = std::move(answered)](LoginResult result) {
    if (result.admission) admissions.noteGranted(*result.admission);
    Verdict verdict{verdictStatus(result.verdict), messageReply(verdictMessage(result)), log, {}};
    if (result.verdict == LoginVerdict::kAdmitted) {
      verdict.reply.EmpNo = result.empNo;
      verdict.reply.Name = result.name;
      verdict.reply.Department = result.department;
    }
    if (result.verdict == LoginVerdict::kThrottled) verdict.retryAfter = result.wait;
    if (result.verdict == LoginVerdict::kBusy) verdict.retryAfter = seconds(1);
    verdict.log.outcome = verdictName(result.verdict);
    verdict.log.error = result.error;
    // The check's end gives the hello's record its outcome; when the record
    // was gone, the login leaves one of its own, or the log line says why.
    if (!result.recordMarked) {
      const RecordedVerdict recorded = recordedVerdict(result.verdict);
      loneRecord(store, limits, wall(), peer, empNo, recorded.outcome, recorded.reason,
                 verdict.log);
    }
    answered(std::move(verdict));
  };
  logins_.check(std::move(pass),
                {CheckLane::kAccess, empNo, std::move(request.Password), peer.address,
                 redeemed->recordId, AdmissionAsked{*source, admissionLifetime_}},
                std::move(settle));
}

}  // namespace vpnservice
