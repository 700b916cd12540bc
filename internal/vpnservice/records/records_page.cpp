#include "internal/vpnservice/records/records_page.h"

#include <memory>

#include "internal/common/secret.h"
#include "internal/vpnproto/json_writer.h"
#include "internal/vpnservice/access/admission_check.h"
#include "internal/vpnservice/messages.h"
#include "internal/vpnservice/records/own_admissions.h"
#include "internal/vpnservice/records/page_session.h"
#include "internal/vpnservice/records/record_views.h"
#include "internal/vpnservice/records/records_page_assets.h"
#include "internal/vpnservice/records/sign_in_body.h"

namespace vpnservice {

namespace {

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

enum class Caching { kNone, kRevalidate };

// A browser that has seen the page once goes on reaching its host over
// HTTPS only, for a year: a link or a typed address with http:// can no
// longer be taken over on the way. Other hosts of the domain are not the
// page's to speak for, so no includeSubDomains.
constexpr std::string_view kTransportSecurity = "max-age=31536000";

// Every answer of the page, refusals included, carries the strict headers.
HttpAnswer withPageHeaders(HttpAnswer answer, Caching caching = Caching::kNone) {
  answer.set("Strict-Transport-Security", std::string(kTransportSecurity));
  answer.set("Content-Security-Policy", std::string(kContentSecurityPolicy));
  answer.set("X-Content-Type-Options", "nosniff");
  answer.set("X-Frame-Options", "DENY");
  answer.set("Referrer-Policy", "same-origin");
  answer.set("Cross-Origin-Opener-Policy", "same-origin");
  answer.set("Cross-Origin-Resource-Policy", "same-origin");
  answer.set("Cache-Control", caching == Caching::kNone ? "no-store" : "no-cache");
  return answer;
}

HttpAnswer asset(std::string_view contentType, std::string_view body) {
  HttpAnswer answer;
  answer.contentType = contentType;
  answer.body = body;
  return withPageHeaders(std::move(answer), Caching::kRevalidate);
}

HttpAnswer message(int status, std::string_view text) {
  vpnproto::JsonWriter json;
  json.text("message", text);
  return withPageHeaders(jsonAnswer(status, std::move(json).finish()));
}

// A request the service failed: the browser learns no more than that, the
// log line why.
HttpAnswer failed(LogFields& log, const vpnproto::Error& error) {
  log.error = error.text;
  return message(500, pageMessages::kInternal);
}

// Whether a state-changing request comes from this listener's own page: its
// Origin, or when a browser sent none its Referer, is https:// and the Host
// it was sent to. Without either it is refused, and so is a browser that
// says the request crossed sites.
bool fromOwnOrigin(const HttpRequest& request) {
  const std::string_view host = request.header("Host");
  if (host.empty()) return false;
  const std::string origin = "https://" + std::string(host);
  if (request.has("Sec-Fetch-Site") && request.header("Sec-Fetch-Site") != "same-origin") {
    return false;
  }
  if (request.has("Origin")) return request.header("Origin") == origin;
  const std::string_view referer = request.header("Referer");
  return referer.size() > origin.size() && referer.starts_with(origin) &&
         referer[origin.size()] == '/';
}

// The store's key of the session the request's cookie names, if it names one.
std::optional<std::string> sessionHashOf(const std::vector<std::string_view>& cookies) {
  std::optional<std::string> hash;
  for (const std::string_view cookie : cookies) {
    const std::optional<std::string_view> value = sessionCookieValue(cookie);
    if (!value) continue;
    if (hash) return std::nullopt;  // named twice
    hash = sessionTokenHash(*value);
    if (!hash) return std::nullopt;
  }
  return hash;
}

std::optional<std::string> sessionHashOf(const HttpRequest& request) {
  return sessionHashOf(request.all("Cookie"));
}

HttpAnswer signInAnswer(Store& store, const RecordsPageSettings& settings, const Clock& clock,
                        const std::optional<std::string>& oldSession, const LoginResult& result,
                        LogFields& log);

}  // namespace

RecordsPage::RecordsPage(Store& store, LoginCheck& logins, common::WorkPool& storePool,
                         RecordsPageSettings settings, Clock clock, SteadyClock steady)
    : store_(store),
      logins_(logins),
      storePool_(storePool),
      settings_(settings),
      clock_(std::move(clock)),
      steady_(std::move(steady)) {}

std::vector<Route> RecordsPage::routes() {
  // A handler that answers at once, with the action it logs.
  auto now = [](std::string action, auto answer) {
    return [action = std::move(action), answer](HttpRequest& request, const Peer&, HttpDone done) {
      common::wipe(request.body);
      LogFields log{action, {}};
      HttpAnswer answered = answer(request, log);
      done(std::move(answered), std::move(log));
    };
  };
  // A handler whose answer needs the store: worked out on the store pool,
  // or busy at once when its queue is full. The request stays the
  // listener's until the answer is given.
  auto onStore = [this](std::string action, auto answer) {
    return [this, action = std::move(action), answer](HttpRequest& request, const Peer&,
                                                      HttpDone done) {
      common::wipe(request.body);
      auto work = [&request, action, answer, done]() mutable {
        LogFields log{action, {}};
        HttpAnswer answered = answer(request, log);
        done(std::move(answered), std::move(log));
      };
      if (!storePool_.tryPost(work)) {
        done(message(503, pageMessages::kBusy).set("Retry-After", "1"), {action, {}});
      }
    };
  };
  return {
      {"GET", "/records",
       now("page", [](const HttpRequest&,
                      LogFields&) { return asset("text/html; charset=utf-8", kPageHtml); })},
      {"GET", "/records/page.css",
       now("", [](const HttpRequest&,
                  LogFields&) { return asset("text/css; charset=utf-8", kPageCss); })},
      {"GET", "/records/page.js",
       now("", [](const HttpRequest&,
                  LogFields&) { return asset("text/javascript; charset=utf-8", kPageJs); })},
      {"GET", "/api/vpn/records",
       onStore("records",
               [this](const HttpRequest&, LogFields& log) { return guestRecords(log); })},
      {"GET", "/api/vpn/records/mine",
       onStore("own-records", [this](const HttpRequest& request,
                                     LogFields& log) { return ownRecords(request, log); })},
      {"POST", "/api/vpn/records/signin",
       [this](HttpRequest& request, const Peer& peer, HttpDone done) {
         if (!fromOwnOrigin(request)) {
           common::wipe(request.body);
           return done(message(403, pageMessages::kForeignOrigin), {"signin", {}});
         }
         signIn(request, peer, std::move(done));
       }},
      {"POST", "/api/vpn/records/signout",
       onStore("signout", [this](const HttpRequest& request,
                                 LogFields& log) { return signOut(request, log); })},
      {"GET", "/api/vpn/admissions/mine",
       onStore("own-admissions", [this](const HttpRequest& request,
                                        LogFields& log) { return ownAdmissions(request, log); })},
      {"POST", "/api/vpn/admissions/end",
       onStore("end-admission", [this](const HttpRequest& request,
                                       LogFields& log) { return endAdmission(request, log); })},
  };
}

HttpAnswer RecordsPage::refusal(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNotFound:
      return message(statusOf(refusal), pageMessages::kNotFound);
    case Refusal::kMethodNotAllowed:
      return message(statusOf(refusal), pageMessages::kMethod);
    case Refusal::kTooLarge:
      return message(statusOf(refusal), pageMessages::kTooLarge);
    case Refusal::kHeadersTooLarge:
      return message(statusOf(refusal), pageMessages::kHeadersTooLarge);
    case Refusal::kBadRequest:
    case Refusal::kUnsupportedType:
      break;
  }
  return message(statusOf(refusal), pageMessages::kBadRequest);
}

HttpAnswer RecordsPage::guestRecords(LogFields& log) {
  std::lock_guard lock(guestMutex_);
  const SteadyTime now = steady_();
  if (!guestView_ || now - guestViewTime_ >= settings_.guestViewReuse || now < guestViewTime_) {
    const WallTime wallNow = clock_();
    vpnproto::Result<std::vector<AccessRecord>> records =
        store_.recordsSince(wallNow - settings_.window);
    if (!records) return failed(log, records.error());
    guestView_ = std::make_shared<const std::string>(
        guestView(*records, wallNow - settings_.window, wallNow,
                  {settings_.guestRecords, settings_.guestFieldBytes}));
    guestViewTime_ = now;
  }
  return withPageHeaders(jsonAnswer(200, guestView_));
}

// 401 without a live session, 500 when the store failed.
std::variant<StoredAccount, HttpAnswer> RecordsPage::signedIn(const HttpRequest& request,
                                                              LogFields& log) {
  const std::optional<std::string> hash = sessionHashOf(request);
  if (!hash) return message(401, pageMessages::kNoSession);
  vpnproto::Result<std::optional<Session>> session = store_.findSession(*hash);
  if (!session) return failed(log, session.error());
  if (!*session || (*session)->expires <= clock_()) return message(401, pageMessages::kNoSession);
  log.empNo = (*session)->empNo;
  vpnproto::Result<std::optional<StoredAccount>> account = store_.findAccount(log.empNo);
  if (!account) return failed(log, account.error());
  // An account removed or disabled since the sign-in ends the session.
  if (!*account || (*account)->disabled) {
    store_.removeSession(*hash);
    return message(401, pageMessages::kNoSession);
  }
  return std::move(**account);
}

HttpAnswer RecordsPage::ownRecords(const HttpRequest& request, LogFields& log) {
  std::variant<StoredAccount, HttpAnswer> who = signedIn(request, log);
  if (HttpAnswer* refused = std::get_if<HttpAnswer>(&who)) return std::move(*refused);
  const WallTime now = clock_();
  vpnproto::Result<std::vector<AccessRecord>> records =
      store_.recordsOf(log.empNo, now - settings_.window);
  if (!records) return failed(log, records.error());
  HttpAnswer answer =
      jsonAnswer(200, ownView(std::get<StoredAccount>(who), *records, now - settings_.window, now));
  return withPageHeaders(std::move(answer));
}

HttpAnswer RecordsPage::ownAdmissions(const HttpRequest& request, LogFields& log) {
  std::variant<StoredAccount, HttpAnswer> who = signedIn(request, log);
  if (HttpAnswer* refused = std::get_if<HttpAnswer>(&who)) return std::move(*refused);
  const WallTime now = clock_();
  vpnproto::Result<std::vector<StoredAdmission>> rows = store_.admissionsOf(log.empNo, now);
  if (!rows) return failed(log, rows.error());
  return withPageHeaders(jsonAnswer(200, ownAdmissionsView(log.empNo, *rows, now)));
}

// The employee's own admission of the address only: the store ends no one
// else's, whatever the query names.
HttpAnswer RecordsPage::endAdmission(const HttpRequest& request, LogFields& log) {
  if (!fromOwnOrigin(request)) return message(403, pageMessages::kForeignOrigin);
  std::variant<StoredAccount, HttpAnswer> who = signedIn(request, log);
  if (HttpAnswer* refused = std::get_if<HttpAnswer>(&who)) return std::move(*refused);
  const std::optional<common::IpAddress> address = AdmissionCheck::queriedAddress(request.target);
  if (!address) return message(400, pageMessages::kBadRequest);
  vpnproto::Result<std::int64_t> ended =
      store_.endAdmissions({AdmissionEndCause::kEnded, *address, log.empNo, clock_()});
  if (!ended) return failed(log, ended.error());
  if (*ended == 0) return message(404, pageMessages::kNoSuchAdmission);
  return message(200, pageMessages::kAdmissionEnded);
}

void RecordsPage::signIn(HttpRequest& request, const Peer& peer, HttpDone done) {
  LogFields log{"signin", {}};
  const std::optional<SignInBodyKind> kind = signInBodyKind(request.header("Content-Type"));
  if (!kind) {
    common::wipe(request.body);
    return done(message(415, pageMessages::kBadType), log);
  }
  vpnproto::Result<SignInFields> fields = readSignInBody(*kind, request.body);
  common::wipe(request.body);
  if (!fields) return done(message(400, pageMessages::kBadRequest), log);
  log.empNo = fields->empNo;

  // What the answer needs of the request, kept apart from it: the answer may
  // come after the listener has let go of the request. The answer may also
  // come while the program ends, after this page is gone but before the
  // store is: it holds on to nothing of the page. The check starts on the
  // store pool, and its answer, the session included, is made there too.
  // The sign-in takes its place among the hashing shares before anything is
  // spent on it: over its share (the page's sign-ins in all, its source's,
  // its number's), it is busy at once.
  LoginCheck::Pass pass = logins_.admit(CheckLane::kPage, fields->empNo, peer.address);
  if (!pass) {
    common::wipe(fields->password);
    return done(message(503, pageMessages::kBusy).set("Retry-After", "1"), log);
  }
  auto work = std::make_shared<LoginAttempt>(
      LoginAttempt{CheckLane::kPage, std::move(fields->empNo), std::move(fields->password),
                   peer.address, std::nullopt, std::nullopt});
  auto answer = [store = &store_, settings = settings_, clock = clock_,
                 oldSession = sessionHashOf(request), log, done](LoginResult result) mutable {
    HttpAnswer judged = signInAnswer(*store, settings, clock, oldSession, result, log);
    done(std::move(judged), log);
  };
  const bool queued =
      storePool_.tryPost([logins = &logins_, pass, work, answer = std::move(answer)]() mutable {
        logins->check(std::move(pass), std::move(*work), answer);
      });
  if (!queued) {
    common::wipe(work->password);
    done(message(503, pageMessages::kBusy).set("Retry-After", "1"), log);
  }
}

namespace {

// Why a sign-in that LoginCheck did not admit was refused.
std::string refusalText(const LoginResult& result) {
  switch (result.verdict) {
    case LoginVerdict::kRefused:
      return std::string(pageMessages::kRefused);
    case LoginVerdict::kDisabled:
      return std::string(pageMessages::kDisabled);
    case LoginVerdict::kThrottled:
      return throttledMessage(result.wait);
    case LoginVerdict::kBusy:
      return std::string(pageMessages::kBusy);
    case LoginVerdict::kAdmitted:
    case LoginVerdict::kFailed:
      break;
  }
  return std::string(pageMessages::kInternal);
}

// The answer to a sign-in that LoginCheck has judged: a new session for an
// admitted employee, a refusal otherwise.
HttpAnswer signInAnswer(Store& store, const RecordsPageSettings& settings, const Clock& clock,
                        const std::optional<std::string>& oldSession, const LoginResult& result,
                        LogFields& log) {
  log.error = result.error;
  if (result.verdict != LoginVerdict::kAdmitted) {
    HttpAnswer refused = message(verdictStatus(result.verdict), refusalText(result));
    if (result.verdict == LoginVerdict::kThrottled) {
      refused.set("Retry-After", std::to_string(result.wait.count()));
    }
    return refused;
  }

  vpnproto::Result<SessionToken> token = newSessionToken();
  if (!token) return failed(log, token.error());
  const Session session{result.empNo, clock() + settings.sessionLifetime};
  if (vpnproto::Status error = store.addSession(token->hash, session)) return failed(log, *error);
  // A session the browser held before is of no more use.
  if (oldSession) store.removeSession(*oldSession);

  vpnproto::JsonWriter json;
  json.text("message", pageMessages::kSignedIn);
  json.text("emp_no", result.empNo);
  json.text("name", result.name);
  json.text("department", result.department);
  HttpAnswer answer = withPageHeaders(jsonAnswer(200, std::move(json).finish()));
  answer.set("Set-Cookie", sessionCookie(token->cookieValue, settings.sessionLifetime));
  return answer;
}

}  // namespace

HttpAnswer RecordsPage::signOut(const HttpRequest& request, LogFields& log) {
  if (!fromOwnOrigin(request)) return message(403, pageMessages::kForeignOrigin);
  if (const std::optional<std::string> hash = sessionHashOf(request)) {
    if (vpnproto::Status error = store_.removeSession(*hash)) return failed(log, *error);
  }
  HttpAnswer answer = message(200, pageMessages::kSignedOut);
  answer.set("Set-Cookie", endedSessionCookie());
  return answer;
}

}  // namespace vpnservice
