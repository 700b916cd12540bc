#include "internal/vpnservice/records/records_page.h"

#include <gtest/gtest.h>

#include <future>

#include "internal/vpnservice/access/password_hash.h"
#include "internal/vpnservice/manual_clock.h"
#include "internal/vpnservice/records/page_session.h"
#include "internal/vpnservice/records/record_views.h"
#include "internal/vpnservice/records/records_page_assets.h"
#include "tests/support/temp_store.h"

namespace vpnservice {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHost = "127.0.0.1:8443";
constexpr std::string_view kOrigin = "https://127.0.0.1:8443";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";

// Fills both target and path, because routes are looked up by path alone. For "/records?from=mail"
// the target keeps the whole text and the path is "/records"; with no '?' the two are equal.
HttpRequest request(std::string method, std::string_view target) {
  HttpRequest request;
  request.method = std::move(method);
  request.target = target;
  request.path = target.substr(0, target.find('?'));
  return request;
}

// Sets a header to exactly one value. An empty value means the header is absent, not present and
// blank, which is how the tests express a browser that sends no Cookie, Origin or Referer.
void setHeader(HttpRequest& request, std::string name, std::string_view value) {
  // Fields already there under this name go first, so a test can override what get() or post() set
  // without sending the header twice. Names are compared exactly, so the spelling must be the one
  // used before.
  std::erase_if(request.headers, [&](const auto& field) { return field.first == name; });
  if (!value.empty()) request.headers.emplace_back(std::move(name), value);
}

HttpRequest get(std::string_view path, std::string_view cookie = {}) {
  HttpRequest made = request("GET", path);
  setHeader(made, "Host", kHost);
  setHeader(made, "Cookie", cookie);
  return made;
}

// By default this is a form sent from the page's own origin, so a test that expects a refusal has
// to spoil only the part it is about.
HttpRequest post(std::string_view path, std::string body = {}, std::string_view cookie = {},
                 std::string_view contentType = kForm) {
  HttpRequest made = request("POST", path);
  setHeader(made, "Host", kHost);
  setHeader(made, "Origin", kOrigin);
  setHeader(made, "Content-Type", contentType);
  setHeader(made, "Cookie", cookie);
  made.body = std::move(body);
  return made;
}

// An answer as a browser reads it.
struct Response {
  int status = 0;
  std::string body;
  HttpAnswer answer;
  LogFields log;
  // The content type is a member of its own in HttpAnswer, so it is picked out here to let tests
  // read it like the other headers.
  std::string operator[](std::string_view name) const {
    if (name == "Content-Type") return answer.contentType;
    return std::string(answer.header(name));
  }
};

// The device values are fixed because tests search answers for them: "WS-0042" and "zhangsan" must
// show in an employee's own view and must not show in the guest summary.
AccessRecord record(WallTime time, std::string address, std::string empNo, Outcome outcome) {
  AccessRecord r;
  r.time = time;
  r.sourceAddress = std::move(address);
  r.empNo = std::move(empNo);
  r.outcome = outcome;
  r.device = {"linux", "amd64", "WS-0042", "zhangsan", "张三", "1000", "1000", "Linux 6.1"};
  return r;
}

class RecordsPageTest : public testing::Test {
 protected:
  RecordsPageTest() {
    for (const auto& [empNo, name] : {std::pair{"E1001", "张三"}, std::pair{"E1002", "李四"}}) {
      // The accounts hold a hash of "right password"; form bodies write it as "right+password",
      // since '+' stands for a space there.
      store_->addAccount({empNo, name, "研发部",
                          formatPasswordHash(*hashPassword("right password", 1000)), false});
    }
  }

  // The request through the page's routes, as the listener routes it.
  Response call(HttpRequest request, const std::string& address = "192.0.2.7") {
    // The lookup gives either a route or a refusal. A refusal is answered at once and has no log
    // fields, since no handler ran.
    const auto found = findRoute(routes_, request.method, request.path);
    if (const Refusal* refusal = std::get_if<Refusal>(&found)) {
      HttpAnswer refused = RecordsPage::refusal(*refusal);
      // Braced initializers are evaluated left to right, so the body is copied out before the
      // answer is moved from. The order of Response's members therefore matters.
      return {statusOf(*refusal), std::string(refused.bodyText()), std::move(refused), {}};
    }
    // A handler may answer after it has returned, from another thread, so the answer is passed
    // through a promise. The callback refers to this local promise, which is why call() waits
    // before it returns.
    std::promise<std::pair<HttpAnswer, LogFields>> answered;
    auto answer = answered.get_future();
    std::get<const Route*>(found)->handler(request, Peer{address, {}},
                                           [&answered](HttpAnswer given, LogFields log) {
                                             answered.set_value({std::move(given), std::move(log)});
                                           });
    // This waits in real time; the manual clock has no part in it.
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto [given, log] = answer.get();
    // Status and body are read before the answer is moved into the Response below.
    const int status = given.status;
    std::string body(given.bodyText());
    return {status, std::move(body), std::move(given), std::move(log)};
  }

  // Signs in and returns the Cookie header that carries the session.
  std::string signIn(std::string_view empNo) {
    const Response response = call(post(
        "/api/vpn/records/signin", "emp_no=" + std::string(empNo) + "&password=right+password"));
    EXPECT_EQ(response.status, 200) << response.body;
    const std::string cookie(response["Set-Cookie"]);
    // Keeps only the "name=value" part before the first ';', which is what a browser sends back;
    // attributes such as Max-Age stay behind.
    return cookie.substr(0, cookie.find(';'));
  }

  ManualClock clock_;
  TempStore store_;
  LoginCheck logins_{*store_, storePool_,
                     LoginSettings{{2, 10s, 60s}, {100, 1s, 60s}, 1, 4, 1000, {8, 1}},
                     clock_.clock()};
  // Members are destroyed in reverse order, so the pool goes before the login check and the store
  // that its work may still use.
  common::WorkPool storePool_{2, 16};
  RecordsPage page_{
      *store_, logins_, storePool_, RecordsPageSettings{}, clock_.clock(), clock_.steadyClock()};
  // Comes last because the routes are taken from page_, so they are also destroyed before it.
  const std::vector<Route> routes_ = page_.routes();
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
    const Response response = call(get(c.path));
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response["Content-Type"], c.type);
    EXPECT_EQ(response["Content-Security-Policy"],
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
              "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
              "frame-ancestors 'none'");
    EXPECT_EQ(response["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(response["Referrer-Policy"], "same-origin");
    EXPECT_EQ(response["Strict-Transport-Security"], "max-age=31536000");
  }
  const Response refused = call(get("/"));
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(refused["Strict-Transport-Security"], "max-age=31536000");
  // Nothing inline that the policy would have to allow, and no markup built
  // from data.
  EXPECT_NE(kPageHtml.find(R"(<script src="/records/page.js" defer></script>)"),
            std::string_view::npos);
  EXPECT_EQ(kPageHtml.find("<script>"), std::string_view::npos);
  EXPECT_EQ(kPageHtml.find("<style"), std::string_view::npos);
  EXPECT_EQ(kPageHtml.find(" style="), std::string_view::npos);
  EXPECT_EQ(kPageHtml.find(" on"), std::string_view::npos);
  EXPECT_EQ(kPageJs.find("innerHTML"), std::string_view::npos);
  EXPECT_EQ(kPageJs.find("insertAdjacentHTML"), std::string_view::npos);
}

TEST_F(RecordsPageTest, GuestSummaryIsMaskedAndNamesNoEmployee) {
  store_->addRecord(record(clock_.clock()() - 5min, "198.51.100.77", "E1001", Outcome::kAdmitted),
                    {});
  const Response response = call(get("/api/vpn/records"));
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response["Cache-Control"], "no-store");
  EXPECT_NE(response.body.find(R"("network":"198.51.100.0/24","outcome":"admitted",)"
                               R"("device":{"os":"linux","arch":"amd64","hostname":"W",)"
                               R"("username":"z"})"),
            std::string::npos)
      << response.body;
  for (std::string_view hidden : {"198.51.100.77", "E1001", "WS-0042", "zhangsan", "张三"}) {
    EXPECT_EQ(response.body.find(hidden), std::string::npos) << hidden;
  }
}

TEST_F(RecordsPageTest, GuestSummaryHasABoundWhateverIsStored) {
  // Records with every field full of the character JSON escapes longest.
  AccessRecord worst = record(clock_.clock()() - 1min, "", "", Outcome::kNoLogin);
  const std::string full(256, '<');
  worst.device = {full, full, full, full, full, full, full, full};
  for (int i = 0; i < 600; ++i) {
    worst.sourceAddress = "10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200);
    ASSERT_TRUE(store_->addRecord(worst, {}));
  }
  const Response response = call(get("/api/vpn/records"));
  ASSERT_EQ(response.status, 200);
  // The total counts all 600 records even though the size of the answer is limited.
  EXPECT_NE(response.body.find(R"("counts":{"total":600,)"), std::string::npos);
  const RecordsPageSettings bounds;
  // The limit is worked out from the page's settings alone, so it does not grow with the number of
  // stored records or the length of their fields.
  EXPECT_LT(response.body.size(), bounds.guestRecords * (4 * bounds.guestFieldBytes + 200));
}

TEST_F(RecordsPageTest, GuestSummaryIsWorkedOutAtMostOnceInAShortTime) {
  const std::string before = call(get("/api/vpn/records")).body;
  store_->addRecord(record(clock_.clock()() - 1min, "198.51.100.77", "E1001", Outcome::kAdmitted),
                    {});
  // The record is already stored, yet the answer is the same text as before, because the clock has
  // not moved and the earlier summary is used again.
  EXPECT_EQ(call(get("/api/vpn/records")).body, before);
  // Must be no shorter than the reuse time in the default settings, or the old summary would still
  // be served.
  clock_.advance(2s);
  EXPECT_NE(call(get("/api/vpn/records")).body.find("198.51.100.0/24"), std::string::npos);
}

// Follows one session from a JSON sign-in to its end. E1001 has an admitted and a refused record
// and E1002 has one of its own, so the answer must hold the first two and no trace of the third.
TEST_F(RecordsPageTest, SignedInEmployeeSeesOnlyOwnRecordsUntilSigningOut) {
  const WallTime now = clock_.clock()();
  store_->addRecord(record(now - 9min, "198.51.100.77", "E1001", Outcome::kAdmitted), {});
  AccessRecord failed = record(now - 8min, "203.0.113.9", "E1001", Outcome::kRefused);
  failed.reason = "员工工号或密码错误";
  store_->addRecord(failed, {});
  store_->addRecord(record(now - 7min, "192.0.2.200", "E1002", Outcome::kAdmitted), {});

  const Response signedIn =
      call(post("/api/vpn/records/signin", R"({"emp_no":"E1001","password":"right password"})", {},
                "application/json"));
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;
  EXPECT_EQ(signedIn.body,
            R"({"message":"已登录","emp_no":"E1001","name":"张三","department":"研发部"})");
  const std::string setCookie(signedIn["Set-Cookie"]);
  EXPECT_TRUE(setCookie.starts_with("__Host-gatepass-records="));
  EXPECT_TRUE(setCookie.ends_with("; Max-Age=900; Path=/; Secure; HttpOnly; SameSite=Strict"));
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  const std::string token = cookie.substr(cookie.find('=') + 1);
  // The store holds the token's hash, never the token.
  EXPECT_FALSE(*store_->findSession(token));
  EXPECT_TRUE(*store_->findSession(*sessionTokenHash(token)));

  // Another cookie is put in front to show that the session is found by name among several in one
  // header.
  const Response own = call(get("/api/vpn/records/mine", "theme=dark; " + cookie));
  ASSERT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own["Cache-Control"], "no-store");
  EXPECT_NE(own.body.find(R"("address":"198.51.100.77","outcome":"admitted")"), std::string::npos);
  EXPECT_NE(own.body.find(R"("address":"203.0.113.9","outcome":"refused",)"
                          R"("reason":"员工工号或密码错误","emp_no":"E1001")"),
            std::string::npos);
  EXPECT_NE(own.body.find(R"("hostname":"WS-0042","username":"zhangsan","name":"张三")"),
            std::string::npos);
  EXPECT_EQ(own.body.find("192.0.2.200"), std::string::npos);
  EXPECT_EQ(own.body.find("E1002"), std::string::npos);

  const Response signedOut = call(post("/api/vpn/records/signout", {}, cookie));
  EXPECT_EQ(signedOut.status, 200);
  EXPECT_EQ(signedOut["Set-Cookie"],
            "__Host-gatepass-records=; Max-Age=0; Path=/; Secure; HttpOnly; SameSite=Strict");
  // Signing out must remove the stored session and not just clear the browser's cookie; the next
  // line sends the old cookie again and is refused.
  EXPECT_EQ(*store_->findSession(*sessionTokenHash(token)), std::nullopt);
  EXPECT_EQ(call(get("/api/vpn/records/mine", cookie)).status, 401);
}

// The lifetime is 900 seconds. At 14 minutes the session works, and at exactly 15 it has ended, so
// the last moment is excluded and the use at 14 minutes did not extend it.
TEST_F(RecordsPageTest, SessionEndsAfterItsLifetime) {
  const std::string cookie = signIn("E1002");
  clock_.advance(14min);
  EXPECT_EQ(call(get("/api/vpn/records/mine", cookie)).status, 200);
  clock_.advance(1min);
  EXPECT_EQ(call(get("/api/vpn/records/mine", cookie)).status, 401);
}

// A missing cookie, a made-up token, a malformed one and a wrong cookie name all get the same
// answer, so the reply does not tell which of them it was. A real session exists meanwhile, and
// must not be picked up by any of them.
TEST_F(RecordsPageTest, RefusesUnknownOrForgedSessions) {
  signIn("E1001");
  for (const std::string& cookie :
       {std::string(), "__Host-gatepass-records=" + std::string(64, '0'),
        std::string("__Host-gatepass-records=xyz"), std::string("gatepass-records=abc")}) {
    const Response response = call(get("/api/vpn/records/mine", cookie));
    EXPECT_EQ(response.status, 401) << cookie;
    EXPECT_EQ(response.body, R"({"message":"未登录或登录已过期，请重新登录"})");
  }
}

TEST_F(RecordsPageTest, AStoreFailureIsAnInternalErrorThatTheLogExplains) {
  // The sign-in has to come before the table is dropped; the session then still works, so the
  // second request fails on reading records and not on the session.
  const std::string cookie = signIn("E1001");
  // Another connection takes the records away from under the store.
  store_.exec("DROP TABLE records");
  for (const HttpRequest& request :
       {get("/api/vpn/records"), get("/api/vpn/records/mine", cookie)}) {
    const Response response = call(request);
    EXPECT_EQ(response.status, 500) << request.path;
    EXPECT_EQ(response.body, R"({"message":"服务内部错误"})");
    // The browser gets only the general message, while the log's error text names the table
    // concerned.
    EXPECT_NE(response.log.error.find("records"), std::string::npos)
        << request.path << ": " << response.log.error;
  }
}

TEST_F(RecordsPageTest, WrongPasswordIsRefusedThenThrottled) {
  const HttpRequest wrong = post("/api/vpn/records/signin", "emp_no=E1001&password=guess");
  for (int i = 0; i < 2; ++i) {
    const Response response = call(wrong);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, R"({"message":"员工工号或密码错误"})");
    EXPECT_TRUE(response["Set-Cookie"].empty());
  }
  const Response throttled =
      call(post("/api/vpn/records/signin", "emp_no=E1001&password=right+password"));
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled["Retry-After"], "10");
  EXPECT_EQ(throttled.body, R"({"message":"登录失败次数过多，请在 10 秒后再试"})");
  // The page counts against the same throttle as the access API's logins.
  EXPECT_EQ(store_->beginCheck("E1001", failureKeys("E1001", "192.0.2.7"), clock_.clock()())
                ->number.count,
            2);
}

TEST_F(RecordsPageTest, RefusesStateChangesFromAnotherOrigin) {
  const std::string cookie = signIn("E1001");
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
    for (std::string_view path : {"/api/vpn/records/signin", "/api/vpn/records/signout",
                                  "/api/vpn/admissions/end?address=192.0.2.7"}) {
      HttpRequest request = post(path, "emp_no=E1002&password=guess", cookie);
      setHeader(request, "Origin", "");
      setHeader(request, "Origin", c.origin);
      setHeader(request, "Referer", c.referer);
      setHeader(request, "Sec-Fetch-Site", c.fetchSite);
      const Response response = call(request);
      EXPECT_EQ(response.status, 403) << path << " " << c.origin << c.referer;
      EXPECT_EQ(response.body, R"({"message":"请求不是来自本页面，已拒绝"})");
    }
  }
  // Nothing reached the password check, and the session lives on.
  EXPECT_EQ(store_->beginCheck("E1002", failureKeys("E1002", "192.0.2.7"), clock_.clock()())
                ->number.count,
            0);
  EXPECT_EQ(call(get("/api/vpn/records/mine", cookie)).status, 200);

  // A browser that sends no Origin but a Referer of the page itself.
  HttpRequest fromPage = post("/api/vpn/records/signout", {}, cookie);
  setHeader(fromPage, "Origin", "");
  setHeader(fromPage, "Referer", "https://127.0.0.1:8443/records");
  setHeader(fromPage, "Sec-Fetch-Site", "same-origin");
  EXPECT_EQ(call(fromPage).status, 200);
  EXPECT_EQ(*store_->findSession(*sessionTokenHash(cookie.substr(cookie.find('=') + 1))),
            std::nullopt);
}

// An employee sees their live admissions, and ends one: their own only.
TEST_F(RecordsPageTest, ShowsTheEmployeesAdmissionsAndEndsOneOfThem) {
  const WallTime now = clock_.clock()();
  for (const auto& [address, empNo] :
       {std::pair{"192.0.2.7", "E1001"}, std::pair{"2001:db8::7", "E1001"},
        std::pair{"192.0.2.8", "E1002"}}) {
    CheckEnd login;
    login.grant = AdmissionGrant{*common::parseIpAddress(address), empNo, now, now + 1h};
    ASSERT_TRUE(store_->endCheck(login)->granted);
  }
  EXPECT_EQ(call(get("/api/vpn/admissions/mine")).status, 401);
  const std::string cookie = signIn("E1001");
  const std::string since = utcText(now), until = utcText(now + 1h);
  const Response mine = call(get("/api/vpn/admissions/mine", cookie));
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(mine["Cache-Control"], "no-store");
  EXPECT_EQ(mine.body, R"({"admissions":[{"address":"192.0.2.7","since":")" + since +
                           R"(","until":")" + until + R"("},{"address":"2001:db8::7","since":")" +
                           since + R"(","until":")" + until + R"("}]})");

  const struct {
    std::string target;
    std::string cookie;
    int status;
    std::string body;
  } cases[] = {
      {"/api/vpn/admissions/end?address=192.0.2.7", "", 401,
       R"({"message":"未登录或登录已过期，请重新登录"})"},
      {"/api/vpn/admissions/end", cookie, 400, R"({"message":"请求格式不正确"})"},
      {"/api/vpn/admissions/end?address=192.0.2.0/24", cookie, 400,
       R"({"message":"请求格式不正确"})"},
      {"/api/vpn/admissions/end?address=192.0.2.8", cookie, 404,
       R"({"message":"该地址没有你的有效准入"})"},
      {"/api/vpn/admissions/end?address=2001%3Adb8%3A%3A7", cookie, 200,
       R"({"message":"已结束准入，该地址不再获准访问"})"},
      {"/api/vpn/admissions/end?address=2001:db8::7", cookie, 404,
       R"({"message":"该地址没有你的有效准入"})"},
  };
  for (const auto& c : cases) {
    const Response ended = call(post(c.target, {}, c.cookie));
    EXPECT_EQ(ended.status, c.status) << c.target;
    EXPECT_EQ(ended.body, c.body) << c.target;
  }
  EXPECT_EQ(call(get("/api/vpn/admissions/mine", cookie)).body,
            R"({"admissions":[{"address":"192.0.2.7","since":")" + since + R"(","until":")" +
                until + R"("}]})");
  std::vector<std::pair<std::string, std::optional<AdmissionEndCause>>> rows;
  const vpnproto::Result<AdmissionChanges> changed = store_->admissionChangesSince(0, 10);
  ASSERT_TRUE(changed);
  for (const StoredAdmission& row : changed->rows) {
    rows.emplace_back(row.admission.address.text(), row.ended);
  }
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::optional<AdmissionEndCause>>>{
                      {"192.0.2.7", std::nullopt},
                      {"192.0.2.8", std::nullopt},
                      {"2001:db8::7", AdmissionEndCause::kEnded}}));
}

// Separates two refusals: 415 when the content type is missing or unsupported, 400 when the type
// is fine but the body does not fit it. JSON sent as a form is a 400, because the declared type
// decides how the body is read.
TEST_F(RecordsPageTest, RefusesBodiesThatAreNotOneStrictSignIn) {
  const struct {
    std::string body;
    std::string_view type;
    int status;
  } cases[] = {
      {"emp_no=E1001&password=right+password&extra=1", kForm, 400},
      {"emp_no=E1001", kForm, 400},
      {R"({"emp_no":"E1001","password":"right password"})", kForm, 400},
      {"emp_no=E1001&password=right+password", "text/plain", 415},
      {"emp_no=E1001&password=right+password", "", 415},
  };
  for (const auto& c : cases) {
    const Response response = call(post("/api/vpn/records/signin", c.body, {}, c.type));
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_TRUE(response["Set-Cookie"].empty());
  }
}

// A path without a route is 404, while a known path with the wrong method is 405. Paths are
// matched as written, so one with ".." is simply unknown, and a query does not take part in the
// match.
TEST_F(RecordsPageTest, AnswersOtherPathsAndMethodsWithRefusals) {
  EXPECT_EQ(call(get("/")).status, 404);
  EXPECT_EQ(call(get("/api/vpn/access")).status, 404);
  EXPECT_EQ(call(get("/records/../etc/passwd")).status, 404);
  EXPECT_EQ(call(get("/api/vpn/records/signin")).status, 405);
  EXPECT_EQ(call(post("/api/vpn/records")).status, 405);
  EXPECT_EQ(call(post("/records")).status, 405);
  EXPECT_EQ(call(get("/records?from=mail")).status, 200);
}

}  // namespace
}  // namespace vpnservice
