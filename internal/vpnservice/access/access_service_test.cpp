#include "internal/vpnservice/access/access_service.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "internal/vpnproto/request_encoding.h"
#include "internal/vpnservice/manual_clock.h"
#include "internal/vpnservice/messages.h"
#include "tests/support/temp_store.h"

namespace vpnservice {
namespace {

using std::chrono::minutes;

// Filled by position; the values are fixed so that a stored device can be compared with it as a
// whole.
vpnproto::Device testDevice() {
  return {"linux", "amd64", "pc1", "zhang", "Zhang San", "1000", "1000", "Linux 6.1"};
}

// Holds copies of what the callback was given, to be looked at after the callback has ended.
struct Answered {
  int status = 0;
  std::string body;
  std::string retryAfter;
  LogFields log;
};

class AccessServiceTest : public ::testing::Test {
 protected:
  AccessServiceTest() {
    // Both accounts share this hash, so "pa55 word" is right for each. The 1000 iterations are
    // those of settings.workIterations.
    const std::string hash = formatPasswordHash(*hashPassword("pa55 word", 1000));
    EXPECT_EQ(store->addAccount({"E1001", "张三", "研发部", hash, false}), std::nullopt);
    // The last field makes E1002 the disabled account.
    EXPECT_EQ(store->addAccount({"E1002", "李四", "财务部", hash, true}), std::nullopt);
  }
  // The pool's jobs end before the service they use, as the service's do.
  ~AccessServiceTest() override { storePool.stop(); }

  Answered sendText(std::string body, std::string source = "127.0.0.1") {
    HttpRequest request{"POST", "/api/vpn/access", "/api/vpn/access", {}, std::move(body)};
    std::promise<Answered> answered;
    service->handle(
        request, Peer{std::move(source), {}}, [&answered](HttpAnswer answer, LogFields log) {
          answered.set_value({answer.status, std::string(answer.bodyText()),
                              std::string(answer.header("Retry-After")), std::move(log)});
        });
    EXPECT_EQ(request.body, "");  // wiped once read
    return answered.get_future().get();
  }
  Answered send(const vpnproto::Request& request, std::string source = "127.0.0.1") {
    return sendText(vpnproto::encodeRequest(request), std::move(source));
  }
  std::string challengeOf(const Answered& answered) {
    const std::size_t at = answered.body.find("\"challenge\":\"") + 13;
    return answered.body.substr(at, answered.body.find('"', at) - at);
  }
  std::string hello(std::string source = "127.0.0.1") {
    return challengeOf(send({"hello", testDevice(), "", "", ""}, std::move(source)));
  }
  Answered login(std::string challenge, std::string empNo, std::string password,
                 std::string source = "127.0.0.1") {
    return send({"login", {}, std::move(challenge), std::move(empNo), std::move(password)},
                std::move(source));
  }
  // The service made again with accessSettings as the test changed them.
  void remake() {
    service = *AccessService::make(*store, logins, admissions, accessSettings, storePool,
                                   time.clock(), time.steadyClock());
  }
  std::vector<AccessRecord> records() {
    return *store->recordsSince(time.clock()() - std::chrono::hours(1));
  }

  ManualClock time;
  TempStore store;
  LoginSettings settings = [] {
    LoginSettings s;
    s.workIterations = 1000;
    // Three failures for one number, then a wait of 30 seconds:
    // RepeatedFailuresAreAnswered429BeforeHashing counts on both.
    s.perEmployee = {3, std::chrono::seconds(30), minutes(15)};
    return s;
  }();
  std::atomic<int> hashCalls = 0;
  // Set, the account of that number is disabled while a password is hashed.
  std::string disabledWhileHashing;
  LoginCheck logins{*store, storePool, settings, time.clock(),
                    [this](const PasswordHash& stored, std::string_view password) {
                      ++hashCalls;
                      if (!disabledWhileHashing.empty()) {
                        EXPECT_EQ(store->setDisabled(disabledWhileHashing, true), std::nullopt);
                      }
                      return passwordMatches(stored, password);
                    }};
  AccessSettings accessSettings;
  common::WorkPool storePool{4, 256};
  AdmissionTable admissions{100, time.clock()};
  std::unique_ptr<AccessService> service = *AccessService::make(
      *store, logins, admissions, accessSettings, storePool, time.clock(), time.steadyClock());
};

TEST_F(AccessServiceTest, HelloGivesAChallengeTheSourceAddressAndAMessage) {
  const Answered answered = send({"hello", testDevice(), "", "", ""}, "192.0.2.7");
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.log.action, "hello");
  const std::string challenge = challengeOf(answered);
  // A challenge has 1 + 16 + 3 * 8 + 16 + 32 = 89 bytes, which padded Base64 writes as 30 groups
  // of four characters, so 120.
  EXPECT_EQ(challenge.size(), 120u);
  EXPECT_EQ(answered.body,
            "{\"message\":\"已记录本机信息，请输入员工工号和密码。\",\"challenge\":\"" + challenge +
                "\",\"ip\":\"192.0.2.7\"}");
  const std::vector<AccessRecord> kept = records();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].sourceAddress, "192.0.2.7");
  EXPECT_EQ(kept[0].device, testDevice());
  // No login has followed yet, and only a login changes the outcome.
  EXPECT_EQ(kept[0].outcome, Outcome::kNoLogin);
}

TEST_F(AccessServiceTest, AStoreFailureIsAnswered500WithItsCauseOnTheLogLine) {
  // Dropped after the service was made, so the start succeeds and the failure comes from writing
  // the hello's record.
  store.exec("DROP TABLE records");
  const Answered answered = send({"hello", testDevice(), "", "", ""});
  EXPECT_EQ(answered.status, 500);
  EXPECT_NE(answered.log.error.find("no such table: records"), std::string::npos)
      << answered.log.error;
}

TEST_F(AccessServiceTest, AnAdmissionWhoseOutcomeCannotBeStoredIsNotGiven) {
  const std::string challenge = hello();
  // The trigger stops updates only. The hello's insert is already done, and the login gets past
  // the password check before it fails to mark that record, so the answer shows that an admission
  // has to be on record before it is given.
  store.exec(
      "CREATE TRIGGER refuse_outcome BEFORE UPDATE ON records "
      "BEGIN SELECT RAISE(ABORT, 'outcome refused'); END");
  const Answered answered = login(challenge, "E1001", "pa55 word");
  EXPECT_EQ(answered.status, 500);
  EXPECT_EQ(answered.log.outcome, "failed");
  EXPECT_TRUE(answered.log.error.starts_with("the outcome was not stored: ")) << answered.log.error;
  EXPECT_NE(answered.log.error.find("outcome refused"), std::string::npos) << answered.log.error;
  // The aborted update leaves the record as the hello wrote it.
  EXPECT_EQ(records().at(0).outcome, Outcome::kNoLogin);
}

// The message's time is the service's local time with its offset: here
// the process's zone, eight hours east of UTC.
TEST_F(AccessServiceTest, LoginWithTheRightPasswordAdmitsTheAddressAndMarksTheHello) {
  setenv("TZ", "CST-8", 1);
  tzset();
  time.setWall(WallTime(std::chrono::seconds(1'800'000'000)));  // 2027-01-15T08:00:00Z
  const Answered answered = login(hello("192.0.2.7"), "E1001", "pa55 word", "192.0.2.7");
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body,
            "{\"message\":\"准入成功，本机地址 192.0.2.7 已获准访问，有效期至 2027-01-15 "
            "17:00:00 UTC+08:00。\",\"emp_no\":\"E1001\",\"name\":\"张三\","
            "\"department\":\"研发部\"}");
  // In the store, and in this instance's table before the answer went.
  const Admission admitted{*common::parseIpAddress("192.0.2.7"), "E1001",
                           WallTime(std::chrono::seconds(1'800'003'600))};
  EXPECT_EQ(admissions.find(admitted.address), admitted);
  const LiveAdmissions live = *store->liveAdmissions(time.clock()(), 10);
  ASSERT_EQ(live.admissions.size(), 1u);
  EXPECT_EQ(live.admissions[0].admission, admitted);
  EXPECT_EQ(answered.log.action, "login");
  EXPECT_EQ(answered.log.empNo, "E1001");
  EXPECT_EQ(answered.log.outcome, "admitted");
  EXPECT_EQ(answered.log.error, "");
  const std::vector<AccessRecord> kept = records();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].outcome, Outcome::kAdmitted);
  EXPECT_EQ(kept[0].empNo, "E1001");
  EXPECT_EQ(kept[0].device, testDevice());
}

// Disabled between the check's start and its end: refused as disabled,
// recorded so, and nothing admitted.
TEST_F(AccessServiceTest, ALoginWhoseAccountIsDisabledWhileItIsCheckedAdmitsNothing) {
  const std::string challenge = hello();
  disabledWhileHashing = "E1001";
  const Answered answered = login(challenge, "E1001", "pa55 word");
  EXPECT_EQ(answered.status, 403);
  EXPECT_EQ(answered.body, "{\"message\":\"该账号已停用\"}");
  EXPECT_EQ(answered.log.outcome, "disabled");
  EXPECT_EQ(records().at(0).outcome, Outcome::kRefused);
  EXPECT_EQ(records().at(0).reason, reasons::kDisabled);
  EXPECT_EQ(admissions.find(*common::parseIpAddress("127.0.0.1")), std::nullopt);
  EXPECT_EQ(store->liveAdmissions(time.clock()(), 10)->admissions.size(), 0u);
}

TEST_F(AccessServiceTest, RefusalsGiveTheirStatusMessageAndRecordedReason) {
  struct Case {
    std::string empNo;
    std::string password;
    int status;
    std::string body;
    std::string_view reason;
  };
  // An unknown number and a wrong password must give the same answer, so that the reply does not
  // tell which numbers exist; E1002 is refused although its password is right.
  const Case cases[] = {
      {"E1001", "wrong", 401, "{\"message\":\"员工工号或密码错误\"}", reasons::kBadCredentials},
      {"E9999", "pa55 word", 401, "{\"message\":\"员工工号或密码错误\"}", reasons::kBadCredentials},
      {"E1002", "pa55 word", 403, "{\"message\":\"该账号已停用\"}", reasons::kDisabled},
  };
  for (const Case& c : cases) {
    // Each case needs its own hello, because the first login spends the challenge.
    const Answered answered = login(hello(), c.empNo, c.password);
    EXPECT_EQ(answered.status, c.status) << c.empNo;
    EXPECT_EQ(answered.body, c.body) << c.empNo;
    const AccessRecord last = records().back();
    EXPECT_EQ(last.outcome, Outcome::kRefused);
    EXPECT_EQ(last.reason, c.reason);
    EXPECT_EQ(last.empNo, c.empNo);
  }
}

TEST_F(AccessServiceTest, ABadChallengeIsRefusedAndRecordedAlone) {
  const std::string expired = hello();
  time.advance(minutes(4));
  const std::string challenge = hello();
  // Wrong password or not, this login uses up the challenge, which the first case below relies on.
  EXPECT_EQ(login(challenge, "E1001", "wrong").status, 401);
  // From here `expired` is five minutes old and `challenge` one minute, so only the former is past
  // its lifetime.
  time.advance(minutes(1));
  struct Case {
    std::string challenge;
    std::string_view reason;
  };
  // "AAAA" decodes to three bytes, not 89, so it is turned down by its size alone.
  const Case cases[] = {{challenge, reasons::kUsedChallenge},
                        {expired, reasons::kExpiredChallenge},
                        {"", reasons::kBadChallenge},
                        {"AAAA", reasons::kBadChallenge}};
  const int calls = hashCalls;
  for (const Case& c : cases) {
    const Answered answered = login(c.challenge, "E1001", "pa55 word", "192.0.2.9");
    EXPECT_EQ(answered.status, 403);
    EXPECT_EQ(answered.body, "{\"message\":\"挑战无效、已使用或已过期，请重新运行程序\"}");
    const AccessRecord last = records().back();
    EXPECT_EQ(last.sourceAddress, "192.0.2.9");
    // A login tells no device, and the record of a refused challenge is not tied to any hello's.
    EXPECT_EQ(last.device, vpnproto::Device{});
    EXPECT_EQ(last.outcome, Outcome::kRefused);
    EXPECT_EQ(last.reason, c.reason);
    EXPECT_EQ(last.empNo, "E1001");
  }
  // None of the four got as far as the password.
  EXPECT_EQ(hashCalls, calls);
}

TEST_F(AccessServiceTest, AHelloFloodDoesNotEvictALiveChallenge) {
  const std::string first = hello("192.0.2.1");
  // The manual clock stands still meanwhile, so the first challenge cannot run out however long
  // the loop takes.
  for (int i = 0; i < 10001; ++i) hello("198.51.100.2");
  // Still good, as a challenge carries its own state and the service keeps no list from which
  // other hellos could push it out.
  EXPECT_EQ(login(first, "E1001", "pa55 word", "192.0.2.1").status, 200);
}

TEST_F(AccessServiceTest, RepeatedFailuresAreAnswered429BeforeHashing) {
  // Uses up the three failures that settings.perEmployee allows; the fourth login is held back
  // although its password is right.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login(hello(), "E1001", "guess").status, 401);
  const int calls = hashCalls;
  const Answered answered = login(hello(), "E1001", "pa55 word");
  EXPECT_EQ(hashCalls, calls);
  EXPECT_EQ(answered.status, 429);
  EXPECT_EQ(answered.body, "{\"message\":\"登录失败次数过多，请在 30 秒后再试\"}");
  EXPECT_EQ(answered.retryAfter, "30");
  EXPECT_EQ(records().back().outcome, Outcome::kThrottled);
  // Exactly the wait that was announced, so this also checks that the number is free again at the
  // bound and not just after it.
  time.advance(std::chrono::seconds(30));
  EXPECT_EQ(login(hello(), "E1001", "pa55 word").status, 200);
}

TEST_F(AccessServiceTest, DeviceFieldsAreStoredCutToTheirBound) {
  // 16 KB of bytes that are not UTF-8 in every field: each would read as
  // 48 KB of replacement characters.
  const std::string junk(16384, '\xff');
  send({"hello", {junk, junk, junk, junk, junk, junk, junk, junk}, "", "", ""});
  const vpnproto::Device device = records().back().device;
  // The cut falls between characters: an 86th would need 258 bytes, so a field ends at 255 and not
  // at 256 with a torn character.
  for (const std::string* field : {&device.OS, &device.Arch, &device.Hostname, &device.Username,
                                   &device.Name, &device.UID, &device.GID, &device.Uname}) {
    // 85 replacement characters of three bytes fit in 256.
    EXPECT_EQ(field->size(), 255u);
  }
}

TEST_F(AccessServiceTest, AFullStoreQueueAnswers503AtOnce) {
  // The store's thread waits in the clock while `hold` is set.
  std::atomic<bool> hold = true;
  std::atomic<int> waiting = 0;
  const Clock wall = time.clock();
  const Clock held = [&, wall] {
    ++waiting;
    while (hold) std::this_thread::yield();
    return wall();
  };
  common::WorkPool onePlace(1, 1);
  service =
      *AccessService::make(*store, logins, admissions, {}, onePlace, held, time.steadyClock());
  const auto hello = [this] { return sendText("{\"action\":\"hello\"}"); };
  std::vector<std::future<Answered>> answers;
  answers.push_back(std::async(std::launch::async, hello));
  while (waiting == 0) std::this_thread::yield();
  for (int i = 0; i < 4; ++i) answers.push_back(std::async(std::launch::async, hello));
  // One of the four waits in the queue; the other three are answered at once.
  int ready = 0;
  for (int i = 0; i < 5000 && ready < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ready = 0;
    for (auto& answer : answers) {
      ready += answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
  }
  EXPECT_EQ(ready, 3);
  hold = false;
  std::map<int, int> statuses;
  for (auto& answer : answers) {
    const Answered answered = answer.get();
    ++statuses[answered.status];
    if (answered.status == 503) {
      EXPECT_EQ(answered.body, "{\"message\":\"服务繁忙，请稍后再试\"}");
      EXPECT_EQ(answered.retryAfter, "1");
    }
  }
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 2}, {503, 3}}));
}

// A source whose share holds nothing to give up, when all records fill
// their bound, is refused as busy: the store worked, the record is not
// kept, and the log line does not name the address.
TEST_F(AccessServiceTest, AtTheTotalBoundASourceHoldingNoRecordIsAnsweredBusy) {
  AccessRecord one;
  one.sourceAddress = "192.0.2.1";
  one.device = testDevice();
  accessSettings.records.maxBytesTotal = 2 * storedRecordBytes(one);
  remake();
  EXPECT_EQ(send({"hello", testDevice(), "", "", ""}, "192.0.2.1").status, 200);
  EXPECT_EQ(send({"hello", testDevice(), "", "", ""}, "192.0.2.2").status, 200);

  const Answered refused = send({"hello", testDevice(), "", "", ""}, "192.0.2.3");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"message":"服务繁忙，请稍后再试"})");
  EXPECT_EQ(refused.retryAfter, "1");
  EXPECT_EQ(refused.log.error,
            "the record was not kept: its source's share of the records' bounds cannot hold it");
  std::vector<std::string> sources;
  for (const AccessRecord& r : records()) sources.push_back(r.sourceAddress);
  EXPECT_EQ(sources, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  // A source that holds records gives up its own oldest, as before.
  EXPECT_EQ(send({"hello", testDevice(), "", "", ""}, "192.0.2.1").status, 200);
}

TEST_F(AccessServiceTest, UnreadableBodiesAndOtherActionsAreBadRequests) {
  struct Case {
    std::string body;
    std::string reply;
    std::string action;
  };
  // `null` is readable and fails on its empty action, so it gets the second message. Only an
  // action that could be read reaches the log line.
  const Case cases[] = {
      {"", "{\"message\":\"请求格式不正确\"}", ""},
      {"{\"action\":\"hello\"", "{\"message\":\"请求格式不正确\"}", ""},
      {"{\"action\":\"hello\"} x", "{\"message\":\"请求格式不正确\"}", ""},
      {"{\"action\":1}", "{\"message\":\"请求格式不正确\"}", ""},
      {"[]", "{\"message\":\"请求格式不正确\"}", ""},
      {"null", "{\"message\":\"不支持的操作\"}", ""},
      {"{\"action\":\"list\"}", "{\"message\":\"不支持的操作\"}", "list"},
  };
  for (const Case& c : cases) {
    const Answered answered = sendText(c.body);
    EXPECT_EQ(answered.status, 400) << c.body;
    EXPECT_EQ(answered.body, c.reply) << c.body;
    EXPECT_EQ(answered.log.action, c.action) << c.body;
  }
  // All of these were answered before the store pool, so nothing was written.
  EXPECT_TRUE(records().empty());
}

TEST_F(AccessServiceTest, HellosAndBadChallengesAreLimitedPerSourceByABucket) {
  accessSettings.helloBurst = 3;
  accessSettings.helloRefillPerSecond = 1;
  remake();
  // Three addresses of one /64 are one source.
  for (const char* source : {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff::3"}) {
    EXPECT_EQ(send({"hello", testDevice(), "", "", ""}, source).status, 200) << source;
  }
  const Answered refused = send({"hello", testDevice(), "", "", ""}, "2001:db8:1:2::4");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"message":"请求过于频繁，请稍后再试"})");
  EXPECT_EQ(refused.retryAfter, "1");
  EXPECT_EQ(login("forged", "E1001", "pa55 word", "2001:db8:1:2::5").status, 429);
  // Another source is not touched; the bucket refills with time.
  EXPECT_EQ(send({"hello", testDevice(), "", "", ""}, "2001:db8:1:3::1").status, 200);
  time.advance(std::chrono::seconds(1));
  EXPECT_EQ(login("forged", "E1001", "pa55 word", "2001:db8:1:2::5").status, 403);
  // Nothing refused by the bucket was recorded.
  EXPECT_EQ(records().size(), 5u);
}

TEST(AccessServiceRefusal, WordsEachRefusalOfTheListenerAsAMessageTheClientShows) {
  const struct {
    Refusal refusal;
    int status;
    std::string body;
  } cases[] = {
      {Refusal::kBadRequest, 400, R"({"message":"请求格式不正确"})"},
      {Refusal::kNotFound, 404, R"({"message":"没有这个接口"})"},
      {Refusal::kMethodNotAllowed, 405, R"({"message":"只接受 POST 请求"})"},
      {Refusal::kTooLarge, 413, R"({"message":"请求内容过大"})"},
      {Refusal::kUnsupportedType, 415, R"({"message":"不支持的内容编码"})"},
      {Refusal::kHeadersTooLarge, 431, R"({"message":"请求头过大"})"},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = AccessService::refusal(c.refusal);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.bodyText(), c.body) << c.status;
    EXPECT_EQ(answer.contentType, kJsonType);
  }
}

}  // namespace
}  // namespace vpnservice
