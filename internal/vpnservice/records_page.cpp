/*
 * Serves the records page and its API: the static files, a masked summary for guests, an
 * employee's own records, and signing in and out. handle() picks the action by path and method and
 * gives the answer to the done callback, directly in all cases but signing in, where it may come
 * later from the login check. Sessions live in the store under a hash of the token, while the
 * browser holds the token in a cookie. Responses are built by answer(), so they share one set of
 * protective headers. Request bodies are wiped once they are no longer needed, as they may hold a
 * password.
 */
#include "internal/vpnservice/records_page.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <memory>

#include "internal/vpnclient/secret.h"
#include "internal/vpnproto/json_writer.h"
#include "internal/vpnservice/page_session.h"
#include "internal/vpnservice/record_views.h"
#include "internal/vpnservice/records_page_assets.h"
#include "internal/vpnservice/sign_in_body.h"

namespace vpnservice {

namespace {

namespace http = boost::beast::http;
using http::field;
using http::status;

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";
constexpr std::string_view kJson = "application/json; charset=utf-8";

// kNone forbids storing the answer and is the default, so that records are not kept by accident.
// kRevalidate lets the browser keep a copy, but it must ask again before using it.
enum class Caching { kNone, kRevalidate };

HttpResponse answer(const HttpRequest& request, status code, std::string_view contentType,
                    std::string body, Caching caching = Caching::kNone) {
  HttpResponse response(code, request.version());
  response.set(field::content_type, contentType);
  response.set("Content-Security-Policy", kContentSecurityPolicy);
  response.set("X-Content-Type-Options", "nosniff");
  response.set(field::x_frame_options, "DENY");
  response.set("Referrer-Policy", "same-origin");
  response.set("Cross-Origin-Opener-Policy", "same-origin");
  response.set("Cross-Origin-Resource-Policy", "same-origin");
  response.set(field::cache_control, caching == Caching::kNone ? "no-store" : "no-cache");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  // Has to follow the body, since it sets the length headers from it. Callers may still add
  // headers afterwards, but must not change the body.
  response.prepare_payload();
  return response;
}

HttpResponse message(const HttpRequest& request, status code, std::string_view text) {
  vpnproto::JsonWriter json;
  json.text("message", text);
  return answer(request, code, kJson, std::move(json).finish());
}

// The path of the request target, without its query.
std::string_view pathOf(const HttpRequest& request) {
  const std::string_view target = request.target();
  return target.substr(0, target.find('?'));
}

// Whether a state-changing request comes from this listener's own page: its
// Origin, or when a browser sent none its Referer, is https:// and the Host
// it was sent to. Without either it is refused, and so is a browser that
// says the request crossed sites.
bool fromOwnOrigin(const HttpRequest& request) {
  const std::string_view host = request[field::host];
  if (host.empty()) return false;
  const std::string origin = "https://" + std::string(host);
  const auto site = request.find("Sec-Fetch-Site");
  // Only "same-origin" passes when the header is there, so "same-site" and "none" are refused too.
  // A client that does not send it is judged by the headers below.
  if (site != request.end() && site->value() != "same-origin") return false;
  const auto sentOrigin = request.find(field::origin);
  // An Origin that is present decides alone, even when it is "null"; the Referer is not consulted
  // then.
  if (sentOrigin != request.end()) return sentOrigin->value() == origin;
  const std::string_view referer = request[field::referer];
  return referer.size() > origin.size() && referer.starts_with(origin) &&
         referer[origin.size()] == '/';
}

// The store's key of the session the request's cookie names, if it names one.
std::optional<std::string> sessionHashOf(const HttpRequest& request) {
  std::optional<std::string> hash;
  // A request may carry several Cookie fields. Those without the session cookie are skipped, and a
  // second one that has it makes the request count as having no session, so there is never a
  // choice between two.
  for (auto cookies = request.equal_range(field::cookie); cookies.first != cookies.second;
       ++cookies.first) {
    const std::optional<std::string_view> value = sessionCookieValue(cookies.first->value());
    if (!value) continue;
    if (hash) return std::nullopt;  // named twice
    hash = sessionTokenHash(*value);
    if (!hash) return std::nullopt;
  }
  return hash;
}

// Declared ahead because signIn's callback uses it and its body comes further down.
HttpResponse admit(Store& store, const RecordsPageSettings& settings, const Clock& clock,
                   const HttpRequest& request, const LoginResult& result);

std::string throttledMessage(std::chrono::seconds wait) {
  std::string text(pageMessages::kThrottled);
  // The text must contain "%d", or replace would throw. A wait of 10 seconds puts "10" in its
  // place.
  text.replace(text.find("%d"), 2, std::to_string(wait.count()));
  return text;
}

}  // namespace

// Two clocks with separate uses: the wall clock for record times and session expiry, the steady
// one only for the age of the stored guest summary.
RecordsPage::RecordsPage(Store& store, LoginCheck& logins, RecordsPageSettings settings,
                         Clock clock, SteadyClock steady)
    : store_(store),
      logins_(logins),
      settings_(settings),
      clock_(std::move(clock)),
      steady_(std::move(steady)) {}

void RecordsPage::handle(HttpRequest& request, const Peer& peer, HttpDone done) {
  const std::string_view path = pathOf(request);
  const bool get = request.method() == http::verb::get;
  const bool post = request.method() == http::verb::post;
  LogFields log;
  // Handled first because it is the only request whose body is read; the bodies of the others are
  // wiped just below.
  if (path == "/api/vpn/records/signin" && post) {
    log.action = "signin";
    if (!fromOwnOrigin(request)) {
      vpnclient::wipe(request.body());
      return done(message(request, status::forbidden, pageMessages::kForeignOrigin), log);
    }
    return signIn(request, peer, std::move(done));
  }
  vpnclient::wipe(request.body());

  if (path == "/api/vpn/records/signout" && post) {
    log.action = "signout";
    return done(signOut(request), log);
  }
  if (!get) {
    const bool known = path == "/records" || path == "/records/page.css" ||
                       path == "/records/page.js" || path.starts_with("/api/vpn/records");
    if (known)
      return done(message(request, status::method_not_allowed, pageMessages::kMethod), log);
    return done(message(request, status::not_found, pageMessages::kNotFound), log);
  }
  if (path == "/records") {
    log.action = "page";
    return done(answer(request, status::ok, "text/html; charset=utf-8", std::string(kPageHtml),
                       Caching::kRevalidate),
                log);
  }
  if (path == "/records/page.css") {
    return done(answer(request, status::ok, "text/css; charset=utf-8", std::string(kPageCss),
                       Caching::kRevalidate),
                log);
  }
  if (path == "/records/page.js") {
    return done(answer(request, status::ok, "text/javascript; charset=utf-8", std::string(kPageJs),
                       Caching::kRevalidate),
                log);
  }
  if (path == "/api/vpn/records") {
    log.action = "records";
    return done(guestRecords(request), log);
  }
  if (path == "/api/vpn/records/mine") {
    log.action = "own-records";
    // Called in a statement of its own because it fills in log. As an argument beside log it might
    // run after log was copied, since the order in which arguments are evaluated is not fixed.
    HttpResponse response = ownRecords(request, log);
    return done(std::move(response), log);
  }
  done(message(request, status::not_found, pageMessages::kNotFound), log);
}

HttpResponse RecordsPage::guestRecords(const HttpRequest& request) {
  // Held while the store is read, so requests that arrive together wait for one summary and share
  // it.
  std::lock_guard lock(guestMutex_);
  const SteadyTime now = steady_();
  // The summary is rebuilt when there is none yet, when it has reached the reuse time, or when the
  // clock reads earlier than the time it was made.
  if (guestView_.empty() || now - guestViewTime_ >= settings_.guestViewReuse ||
      now < guestViewTime_) {
    const WallTime wallNow = clock_();
    vpnproto::Result<std::vector<AccessRecord>> records =
        store_.recordsSince(wallNow - settings_.window);
    // The old summary and its time are left alone on failure, so the next request tries the store
    // again.
    if (!records) return message(request, status::internal_server_error, pageMessages::kInternal);
    guestView_ = guestView(*records, wallNow - settings_.window, wallNow);
    guestViewTime_ = now;
  }
  return answer(request, status::ok, kJson, guestView_);
}

HttpResponse RecordsPage::ownRecords(const HttpRequest& request, LogFields& log) {
  const std::optional<std::string> hash = sessionHashOf(request);
  if (!hash) return message(request, status::unauthorized, pageMessages::kNoSession);
  // One reading serves both the expiry check and the window of records, so the two cannot disagree
  // within a request.
  const WallTime now = clock_();
  vpnproto::Result<std::optional<Session>> session = store_.findSession(*hash);
  if (!session) return message(request, status::internal_server_error, pageMessages::kInternal);
  // A session has ended at the very moment it expires, not just after it.
  if (!*session || (*session)->expires <= now) {
    return message(request, status::unauthorized, pageMessages::kNoSession);
  }
  // Set as soon as the session is known to be valid, so that later failures are logged with the
  // employee's number.
  log.empNo = (*session)->empNo;
  vpnproto::Result<std::optional<StoredAccount>> account = store_.findAccount(log.empNo);
  if (!account) return message(request, status::internal_server_error, pageMessages::kInternal);
  // An account removed or disabled since the sign-in ends the session.
  if (!*account || (*account)->disabled) {
    // The result is not looked at: the answer is the same refusal whether or not the removal
    // worked, and the account is checked again on each request.
    store_.removeSession(*hash);
    return message(request, status::unauthorized, pageMessages::kNoSession);
  }
  vpnproto::Result<std::vector<AccessRecord>> records =
      store_.recordsOf(log.empNo, now - settings_.window);
  if (!records) return message(request, status::internal_server_error, pageMessages::kInternal);
  return answer(request, status::ok, kJson,
                ownView(**account, *records, now - settings_.window, now));
}

void RecordsPage::signIn(HttpRequest& request, const Peer& peer, HttpDone done) {
  LogFields log{"signin", {}};
  const std::optional<SignInBodyKind> kind = signInBodyKind(request[field::content_type]);
  if (!kind) {
    vpnclient::wipe(request.body());
    return done(message(request, status::unsupported_media_type, pageMessages::kBadType), log);
  }
  vpnproto::Result<SignInFields> fields = readSignInBody(*kind, request.body());
  // The fields are separate copies, so the body can be wiped before the outcome is examined, which
  // covers failed reads too.
  vpnclient::wipe(request.body());
  if (!fields) return done(message(request, status::bad_request, pageMessages::kBadRequest), log);
  // Must come before fields->empNo is moved into the login check below; the callback then carries
  // its own copy of log.
  log.empNo = fields->empNo;

  // What the answer needs of the request, kept apart from it: the answer may
  // come after the listener has let go of the request.
  auto asked = std::make_shared<HttpRequest>(request.method(), request.target(), request.version());
  asked->keep_alive(request.keep_alive());
  // Carried along so that admit can end the session the browser held before.
  if (const auto cookie = request.find(field::cookie); cookie != request.end()) {
    asked->set(field::cookie, cookie->value());
  }
  // The answer may also come while the program ends, after this page is
  // gone but before the store is: it holds on to nothing of the page.
  logins_.check(
      std::move(fields->empNo), std::move(fields->password), peer.address,
      [store = &store_, settings = settings_, clock = clock_, asked, log, done = std::move(done)](
          LoginResult result) { done(admit(*store, settings, clock, *asked, result), log); });
}

namespace {

// The answer to a sign-in that LoginCheck has judged: a new session for an
// admitted employee, a refusal otherwise.
HttpResponse admit(Store& store, const RecordsPageSettings& settings, const Clock& clock,
                   const HttpRequest& request, const LoginResult& result) {
  // Every verdict but kAdmitted returns from the switch, so what follows it runs only for an
  // admitted employee.
  switch (result.verdict) {
    case LoginVerdict::kAdmitted:
      break;
    case LoginVerdict::kRefused:
      return message(request, status::unauthorized, pageMessages::kRefused);
    case LoginVerdict::kDisabled:
      return message(request, status::forbidden, pageMessages::kDisabled);
    case LoginVerdict::kThrottled: {
      HttpResponse response =
          message(request, status::too_many_requests, throttledMessage(result.wait));
      // The header and the message give the same number of seconds.
      response.set(field::retry_after, std::to_string(result.wait.count()));
      return response;
    }
    case LoginVerdict::kBusy:
      return message(request, status::service_unavailable, pageMessages::kBusy);
    case LoginVerdict::kFailed:
      return message(request, status::internal_server_error, pageMessages::kInternal);
  }

  vpnproto::Result<SessionToken> token = newSessionToken();
  if (!token) return message(request, status::internal_server_error, pageMessages::kInternal);
  // The lifetime starts when the answer is made, not when the request came in.
  const Session session{result.empNo, clock() + settings.sessionLifetime};
  // A status that holds a value is an error. The session is stored before its cookie is sent, so
  // the browser is not given a token the store does not know.
  if (store.addSession(token->hash, session)) {
    return message(request, status::internal_server_error, pageMessages::kInternal);
  }
  // A session the browser held before is of no more use.
  if (const std::optional<std::string> old = sessionHashOf(request)) store.removeSession(*old);

  vpnproto::JsonWriter json;
  json.text("message", pageMessages::kSignedIn);
  json.text("emp_no", result.empNo);
  json.text("name", result.name);
  json.text("department", result.department);
  HttpResponse response = answer(request, status::ok, kJson, std::move(json).finish());
  // The cookie and the stored session get the same lifetime, but the stored expiry is what
  // ownRecords checks.
  response.set(field::set_cookie, sessionCookie(token->cookieValue, settings.sessionLifetime));
  return response;
}

}  // namespace

HttpResponse RecordsPage::signOut(const HttpRequest& request) {
  if (!fromOwnOrigin(request)) {
    return message(request, status::forbidden, pageMessages::kForeignOrigin);
  }
  // Without a usable session there is nothing to remove, and the answer is still a success that
  // clears the cookie, so signing out twice does no harm.
  if (const std::optional<std::string> hash = sessionHashOf(request)) {
    if (store_.removeSession(*hash)) {
      // The cookie is not cleared here: the session may still be in the store, and the browser
      // needs the cookie to try again.
      return message(request, status::internal_server_error, pageMessages::kInternal);
    }
  }
  HttpResponse response = message(request, status::ok, pageMessages::kSignedOut);
  response.set(field::set_cookie, endedSessionCookie());
  return response;
}

}  // namespace vpnservice
