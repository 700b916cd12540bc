/*
 * Drives RecordsPage directly through handle(), with requests built in memory, a real SQLite store
 * in a temporary directory and a clock that is moved by hand. Each test gets a fresh fixture with
 * two accounts, then adds records to the store or signs in through the page, and checks both the
 * answer and what the store holds afterwards. The session cookie taken from a sign-in answer is
 * what links one request to the next. Expected bodies and headers are mostly compared as exact
 * text, so field order and wording count too.
 */
#include "internal/vpnservice/records_page.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <future>

#include "internal/vpnservice/manual_clock.h"
#include "internal/vpnservice/page_session.h"
#include "internal/vpnservice/password_hash.h"
#include "internal/vpnservice/records_page_assets.h"
#include "internal/vpnservice/sqlite_store.h"

namespace vpnservice {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// A SQLite store in a fresh directory, removed with it.
class TemporaryStore {
 public:
  // Failures are reported with ADD_FAILURE because the ASSERT macros return from the function,
  // which a constructor does not allow.
  TemporaryStore() {
    // mkdtemp replaces the XXXXXX in place, so the name must be a writable string and is read back
    // only after the call.
    std::string name = (std::filesystem::temp_directory_path() / "gatepass-page-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    directory_ = name;
    vpnproto::Result<std::unique_ptr<SqliteStore>> opened =
        SqliteStore::open((directory_ / "gatepass.db").string());
    if (!opened) ADD_FAILURE() << opened.error().text;
    store_ = std::move(*opened);
    // A Status is true when it holds an error, the reverse of the Result above, which is false on
    // failure.
    if (vpnproto::Status error = store_->migrate()) ADD_FAILURE() << error->text;
  }
  ~TemporaryStore() {
    // Closes the database before its files are deleted; left to the member's own destructor, that
    // would happen only after remove_all.
    store_.reset();
    std::filesystem::remove_all(directory_);
  }
  // Both operators hand out the Store interface, so the tests use the database only through what
  // RecordsPage itself can call.
  Store& operator*() { return *store_; }
  Store* operator->() { return store_.get(); }

 private:
  std::filesystem::path directory_;
  std::unique_ptr<SqliteStore> store_;
};

constexpr std::string_view kHost = "127.0.0.1:8443";
constexpr std::string_view kOrigin = "https://127.0.0.1:8443";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";

// The 11 is Beast's notation for HTTP/1.1. An empty cookie leaves the header out altogether
// instead of sending an empty one.
HttpRequest get(std::string_view path, std::string_view cookie = {}) {
  HttpRequest request(http::verb::get, path, 11);
  request.set(http::field::host, kHost);
  if (!cookie.empty()) request.set(http::field::cookie, cookie);
  return request;
}

// Builds a POST that passes the origin check by default; a test that wants a foreign one erases or
// replaces the Origin. An empty contentType still sets the header, with an empty value.
HttpRequest post(std::string_view path, std::string body = {}, std::string_view cookie = {},
                 std::string_view contentType = kForm) {
  HttpRequest request(http::verb::post, path, 11);
  request.set(http::field::host, kHost);
  request.set(http::field::origin, kOrigin);
  request.set(http::field::content_type, contentType);
  if (!cookie.empty()) request.set(http::field::cookie, cookie);
  request.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the assignment of the body.
  request.prepare_payload();
  return request;
}

AccessRecord record(WallTime time, std::string address, std::string empNo, Outcome outcome) {
  AccessRecord r;
  r.time = time;
  r.sourceAddress = std::move(address);
  r.empNo = std::move(empNo);
  r.outcome = outcome;
  // The same device for every record: the guest view must reduce "WS-0042" to "W" and "zhangsan"
  // to "z", while the employee's own view shows both in full.
  r.device = {"linux", "amd64", "WS-0042", "zhangsan", "张三", "1000", "1000", "Linux 6.1"};
  return r;
}

class RecordsPageTest : public testing::Test {
 protected:
  // Runs after all members are built, so the accounts go into a store that the page and the login
  // check already refer to. Both accounts share one password, whose space becomes a plus sign in
  // form bodies.
  RecordsPageTest() {
    for (const auto& [empNo, name] : {std::pair{"E1001", "张三"}, std::pair{"E1002", "李四"}}) {
      store_->addAccount({empNo, name, "研发部",
                          formatPasswordHash(*hashPassword("right password", 1000)), false});
    }
  }

  // Takes the request by value because handle() wants one it may modify, which also lets a test
  // send the same const request repeatedly. The answer arrives through a callback, so a promise
  // carries it back whether the callback runs inside handle() or later on another thread. The
  // callback refers to the local promise, and get() keeps this function from returning before the
  // value is set.
  HttpResponse call(HttpRequest request, const std::string& address = "192.0.2.7") {
    std::promise<HttpResponse> answered;
    std::future<HttpResponse> answer = answered.get_future();
    page_.handle(request, Peer{address, {}}, [&answered](HttpResponse response, LogFields) {
      answered.set_value(std::move(response));
    });
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
  }

  // Signs in and returns the Cookie header that carries the session.
  std::string signIn(std::string_view empNo) {
    const HttpResponse response = call(post(
        "/api/vpn/records/signin", "emp_no=" + std::string(empNo) + "&password=right+password"));
    EXPECT_EQ(response.result(), http::status::ok) << response.body();
    const std::string cookie(response[http::field::set_cookie]);
    // Set-Cookie carries attributes after the first semicolon, while a Cookie header wants only
    // NAME=VALUE, so the rest is cut off.
    return cookie.substr(0, cookie.find(';'));
  }

  // The order of these members matters: the login check and the page keep references to the store,
  // and the page to the login check, so each must be built after what it uses and destroyed before
  // it.
  ManualClock clock_;
  TemporaryStore store_;
  // With the first group of limits, two failures for one employee number bring a wait of 10
  // seconds; the throttling test relies on both numbers.
  LoginCheck logins_{*store_, LoginSettings{{2, 10s, 60s}, {100, 1s, 60s}, 1, 4, 1000},
                     clock_.clock()};
  // The default settings are what the tests count on: a session of 15 minutes and a guest summary
  // reused for 2000 ms. Both clocks come from clock_, so one advance() moves session expiry and
  // summary reuse alike.
  RecordsPage page_{*store_, logins_, RecordsPageSettings{}, clock_.clock(), clock_.steadyClock()};
};

TEST_F(RecordsPageTest, ServesThePageItsStyleAndScriptWithStrictHeaders) {
  const struct {
    std::string_view path, type;
  } cases[] = {
      {"/records", "text/html; charset=utf-8"},
      {"/records/page.css", "text/css; charset=utf-8"},
      {"/records/page.js", "text/javascript; charset=utf-8"},
      {"/api/vpn/records", "application/json; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const HttpResponse response = call(get(c.path));
    EXPECT_EQ(response.result(), http::status::ok) << c.path;
    EXPECT_EQ(response[http::field::content_type], c.type);
    // Compared as a whole, so adding, dropping or reordering a directive needs the same change
    // here. The API answer is among the cases and must carry the policy too.
    EXPECT_EQ(response["Content-Security-Policy"],
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
              "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
              "frame-ancestors 'none'");
    EXPECT_EQ(response["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(response["Referrer-Policy"], "same-origin");
  }
  // Nothing inline that the policy would have to allow, and no markup built
  // from data.
  EXPECT_NE(kPageHtml.find(R"(<script src="/records/page.js" defer></script>)"),
            std::string_view::npos);
  EXPECT_EQ(kPageHtml.find("<script>"), std::string_view::npos);
  EXPECT_EQ(kPageHtml.find("<style"), std::string_view::npos);
  EXPECT_EQ(kPageHtml.find(" style="), std::string_view::npos);
  // Aims at event attributes such as onclick, but as a plain text search it also fails on any word
  // in the page that begins with "on" after a space.
  EXPECT_EQ(kPageHtml.find(" on"), std::string_view::npos);
  EXPECT_EQ(kPageJs.find("innerHTML"), std::string_view::npos);
  EXPECT_EQ(kPageJs.find("insertAdjacentHTML"), std::string_view::npos);
}

TEST_F(RecordsPageTest, GuestSummaryIsMaskedAndNamesNoEmployee) {
  // The first pair of parentheses fetches the clock, the second reads it. Five minutes ago lies
  // well within the one-hour window.
  store_->addRecord(record(clock_.clock()() - 5min, "198.51.100.77", "E1001", Outcome::kAdmitted),
                    {});
  const HttpResponse response = call(get("/api/vpn/records"));
  ASSERT_EQ(response.result(), http::status::ok);
  EXPECT_EQ(response[http::field::cache_control], "no-store");
  EXPECT_NE(response.body().find(R"("network":"198.51.100.0/24","outcome":"admitted",)"
                                 R"("device":{"os":"linux","arch":"amd64","hostname":"W",)"
                                 R"("username":"z"})"),
            std::string::npos)
      << response.body();
  // Searches the whole body, so a full value showing up under any other field is caught as well.
  for (std::string_view hidden : {"198.51.100.77", "E1001", "WS-0042", "zhangsan", "张三"}) {
    EXPECT_EQ(response.body().find(hidden), std::string::npos) << hidden;
  }
}

TEST_F(RecordsPageTest, GuestSummaryIsWorkedOutAtMostOnceInAShortTime) {
  const std::string before = call(get("/api/vpn/records")).body();
  store_->addRecord(record(clock_.clock()() - 1min, "198.51.100.77", "E1001", Outcome::kAdmitted),
                    {});
  // The clock has not moved, so the new record must stay unseen: the body is the one worked out
  // before it was added.
  EXPECT_EQ(call(get("/api/vpn/records")).body(), before);
  // Exactly the reuse time of 2000 ms, so a summary that has just reached that age must already be
  // worked out anew.
  clock_.advance(2s);
  EXPECT_NE(call(get("/api/vpn/records")).body().find("198.51.100.0/24"), std::string::npos);
}

TEST_F(RecordsPageTest, SignedInEmployeeSeesOnlyOwnRecordsUntilSigningOut) {
  const WallTime now = clock_.clock()();
  store_->addRecord(record(now - 9min, "198.51.100.77", "E1001", Outcome::kAdmitted), {});
  // A failed attempt under an employee's number belongs to that employee's records too, and
  // appears with its reason.
  AccessRecord failed = record(now - 8min, "203.0.113.9", "E1001", Outcome::kRefused);
  failed.reason = "员工工号或密码错误";
  store_->addRecord(failed, {});
  store_->addRecord(record(now - 7min, "192.0.2.200", "E1002", Outcome::kAdmitted), {});

  // Signs in with a JSON body, where the signIn helper uses a form, so both accepted formats are
  // covered.
  const HttpResponse signedIn =
      call(post("/api/vpn/records/signin", R"({"emp_no":"E1001","password":"right password"})", {},
                "application/json"));
  ASSERT_EQ(signedIn.result(), http::status::ok) << signedIn.body();
  EXPECT_EQ(signedIn.body(),
            R"({"message":"已登录","emp_no":"E1001","name":"张三","department":"研发部"})");
  const std::string setCookie(signedIn[http::field::set_cookie]);
  EXPECT_TRUE(setCookie.starts_with("__Host-gatepass-records="));
  // Max-Age is the session lifetime in seconds, 15 × 60 = 900. Browsers accept a __Host- cookie
  // only with Secure, Path=/ and no Domain, so these attributes can't be dropped without changing
  // the name.
  EXPECT_TRUE(setCookie.ends_with("; Max-Age=900; Path=/; Secure; HttpOnly; SameSite=Strict"));
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  const std::string token = cookie.substr(cookie.find('=') + 1);
  // The store holds the token's hash, never the token.
  EXPECT_FALSE(*store_->findSession(token));
  // The star unwraps the Result; what is then tested is the optional inside, that is, whether a
  // session was found.
  EXPECT_TRUE(*store_->findSession(*sessionTokenHash(token)));

  // Another cookie comes first, so the page has to pick its own out of the list.
  const HttpResponse own = call(get("/api/vpn/records/mine", "theme=dark; " + cookie));
  ASSERT_EQ(own.result(), http::status::ok) << own.body();
  EXPECT_EQ(own[http::field::cache_control], "no-store");
  EXPECT_NE(own.body().find(R"("address":"198.51.100.77","outcome":"admitted")"),
            std::string::npos);
  EXPECT_NE(own.body().find(R"("address":"203.0.113.9","outcome":"refused",)"
                            R"("reason":"员工工号或密码错误","emp_no":"E1001")"),
            std::string::npos);
  EXPECT_NE(own.body().find(R"("hostname":"WS-0042","username":"zhangsan","name":"张三")"),
            std::string::npos);
  // The other employee's record is in the same hour and the same store, so only the choice by
  // employee number keeps it out.
  EXPECT_EQ(own.body().find("192.0.2.200"), std::string::npos);
  EXPECT_EQ(own.body().find("E1002"), std::string::npos);

  const HttpResponse signedOut = call(post("/api/vpn/records/signout", {}, cookie));
  EXPECT_EQ(signedOut.result(), http::status::ok);
  // The clearing cookie repeats name, path and Secure; without them the browser would not replace
  // the one it holds.
  EXPECT_EQ(signedOut[http::field::set_cookie],
            "__Host-gatepass-records=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Strict");
  EXPECT_EQ(*store_->findSession(*sessionTokenHash(token)), std::nullopt);
  // Sends the old cookie again, as a client that ignored the clearing would: the session must be
  // gone on the server as well.
  EXPECT_EQ(call(get("/api/vpn/records/mine", cookie)).result(), http::status::unauthorized);
}

TEST_F(RecordsPageTest, SessionEndsAfterItsLifetime) {
  const std::string cookie = signIn("E1002");
  clock_.advance(14min);
  EXPECT_EQ(call(get("/api/vpn/records/mine", cookie)).result(), http::status::ok);
  // Now exactly 15 minutes after sign-in, which already counts as expired. The request at 14
  // minutes must not have extended the session, or this one would still succeed.
  clock_.advance(1min);
  EXPECT_EQ(call(get("/api/vpn/records/mine", cookie)).result(), http::status::unauthorized);
}

TEST_F(RecordsPageTest, RefusesUnknownOrForgedSessions) {
  // Puts a live session in the store, so the refusals below can't come merely from there being
  // none.
  signIn("E1001");
  // In turn: no Cookie header, a 64-character token that was never issued, a three-letter token
  // and a cookie under another name. All get the same answer, which does not tell them apart.
  for (const std::string& cookie :
       {std::string(), "__Host-gatepass-records=" + std::string(64, '0'),
        std::string("__Host-gatepass-records=xyz"), std::string("gatepass-records=abc")}) {
    const HttpResponse response = call(get("/api/vpn/records/mine", cookie));
    EXPECT_EQ(response.result(), http::status::unauthorized) << cookie;
    EXPECT_EQ(response.body(), R"({"message":"未登录或登录已过期，请重新登录"})");
  }
}

TEST_F(RecordsPageTest, WrongPasswordIsRefusedThenThrottled) {
  const HttpRequest wrong = post("/api/vpn/records/signin", "emp_no=E1001&password=guess");
  for (int i = 0; i < 2; ++i) {
    const HttpResponse response = call(wrong);
    EXPECT_EQ(response.result(), http::status::unauthorized);
    EXPECT_EQ(response.body(), R"({"message":"员工工号或密码错误"})");
    EXPECT_TRUE(response[http::field::set_cookie].empty());
  }
  // The password is right this time and is still refused, so the throttle decides before the
  // password does. The failure count below stays at 2: a throttled attempt is not added to it.
  const HttpResponse throttled =
      call(post("/api/vpn/records/signin", "emp_no=E1001&password=right+password"));
  EXPECT_EQ(throttled.result(), http::status::too_many_requests);
  EXPECT_EQ(throttled[http::field::retry_after], "10");
  // The %d in kThrottled is filled with the same number of seconds as Retry-After, a full 10
  // because the clock has not moved since the last failure.
  EXPECT_EQ(throttled.body(), R"({"message":"失败次数过多，请稍后再试（约 10 秒后）"})");
  // The page counts against the same throttle as the access API's logins.
  EXPECT_EQ(store_->failures("emp:E1001")->count, 2);
}

TEST_F(RecordsPageTest, RefusesStateChangesFromAnotherOrigin) {
  const std::string cookie = signIn("E1001");
  // The longer host names begin with the page's own origin, so comparing only a prefix would let
  // them through. With neither Origin nor Referer the request is refused, and in the last case a
  // cross-site Sec-Fetch-Site outweighs a matching Origin.
  const struct {
    std::string_view origin, referer, fetchSite;
  } cases[] = {
      {"https://evil.example", "", ""},
      {"null", "", ""},
      {"http://127.0.0.1:8443", "", ""},
      {"https://127.0.0.1:8443.evil.example", "", ""},
      {"", "https://evil.example/records", ""},
      {"", "https://127.0.0.1:8443.evil.example/records", ""},
      {"", "", ""},
      {"https://127.0.0.1:8443", "", "cross-site"},
  };
  for (const auto& c : cases) {
    for (std::string_view path : {"/api/vpn/records/signin", "/api/vpn/records/signout"}) {
      // Every request carries a valid session of E1001 and a wrong password for E1002, so one that
      // slipped through would leave a trace: an ended session or a counted failure, both checked
      // after the loop.
      HttpRequest request = post(path, "emp_no=E1002&password=guess", cookie);
      request.erase(http::field::origin);
      if (!c.origin.empty()) request.set(http::field::origin, c.origin);
      if (!c.referer.empty()) request.set(http::field::referer, c.referer);
      if (!c.fetchSite.empty()) request.set("Sec-Fetch-Site", c.fetchSite);
      const HttpResponse response = call(request);
      EXPECT_EQ(response.result(), http::status::forbidden) << path << " " << c.origin << c.referer;
      EXPECT_EQ(response.body(), R"({"message":"请求不是来自本页面，已拒绝"})");
    }
  }
  // Nothing reached the password check, and the session lives on.
  EXPECT_EQ(store_->failures("emp:E1002")->count, 0);
  EXPECT_EQ(call(get("/api/vpn/records/mine", cookie)).result(), http::status::ok);

  // A browser that sends no Origin but a Referer of the page itself.
  HttpRequest fromPage = post("/api/vpn/records/signout", {}, cookie);
  fromPage.erase(http::field::origin);
  fromPage.set(http::field::referer, "https://127.0.0.1:8443/records");
  fromPage.set("Sec-Fetch-Site", "same-origin");
  EXPECT_EQ(call(fromPage).result(), http::status::ok);
  // The session is really gone, so the request was carried out and not merely answered with 200.
  EXPECT_EQ(*store_->findSession(*sessionTokenHash(cookie.substr(cookie.find('=') + 1))),
            std::nullopt);
}

TEST_F(RecordsPageTest, RefusesBodiesThatAreNotOneStrictSignIn) {
  // An extra field, a missing field and JSON sent as a form are each a bad request: the declared
  // type picks the parser, not the look of the body. A type that is neither form nor JSON, or is
  // empty, gets 415 even though the credentials in it are right.
  const struct {
    std::string body;
    std::string_view type;
    http::status status;
  } cases[] = {
      {"emp_no=E1001&password=right+password&extra=1", kForm, http::status::bad_request},
      {"emp_no=E1001", kForm, http::status::bad_request},
      {R"({"emp_no":"E1001","password":"right password"})", kForm, http::status::bad_request},
      {"emp_no=E1001&password=right+password", "text/plain", http::status::unsupported_media_type},
      {"emp_no=E1001&password=right+password", "", http::status::unsupported_media_type},
  };
  for (const auto& c : cases) {
    const HttpResponse response = call(post("/api/vpn/records/signin", c.body, {}, c.type));
    EXPECT_EQ(response.result(), c.status) << c.body;
    EXPECT_TRUE(response[http::field::set_cookie].empty());
  }
}

// A GET on the POST-only sign-in path is answered as not found, while a POST on a GET path gets
// 405.
TEST_F(RecordsPageTest, AnswersOtherPathsAndMethodsWithRefusals) {
  EXPECT_EQ(call(get("/")).result(), http::status::not_found);
  EXPECT_EQ(call(get("/api/vpn/access")).result(), http::status::not_found);
  EXPECT_EQ(call(get("/records/../etc/passwd")).result(), http::status::not_found);
  EXPECT_EQ(call(get("/api/vpn/records/signin")).result(), http::status::not_found);
  EXPECT_EQ(call(post("/api/vpn/records")).result(), http::status::method_not_allowed);
  EXPECT_EQ(call(post("/records")).result(), http::status::method_not_allowed);
  // The query string plays no part in choosing the page, so a link with parameters added still
  // opens it.
  EXPECT_EQ(call(get("/records?from=mail")).result(), http::status::ok);
}

}  // namespace
}  // namespace vpnservice
