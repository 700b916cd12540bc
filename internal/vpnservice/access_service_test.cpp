/*
 * Drives the service from encoded request to answer, with one test employee and a clock that moves
 * only when a test moves it. The helpers mirror a client's order of calls: hello() fetches a
 * challenge and login() spends it. Expected replies are compared as whole JSON texts, so a field
 * that should be left out fails a test just as a wrong value does.
 */
#include "internal/vpnservice/access_service.h"

#include <gtest/gtest.h>

#include "internal/vpnproto/request_encoding.h"
#include "internal/vpnservice/manual_clock.h"
#include "internal/vpnservice/reply_encoding.h"

namespace vpnservice {
namespace {

using std::chrono::minutes;

// Goes through parse() because Accounts has no public constructor. The hash is made with 1000
// iterations.
Accounts testAccounts() {
  const PasswordHash hash = *hashPassword("pa55 word", 1000);
  return *Accounts::parse("E1001\t张三\t研发部\t" + formatPasswordHash(hash) + "\n");
}

vpnproto::Device testDevice() {
  return {"linux", "amd64", "pc1", "zhang", "Zhang San", "1000", "1000", "Linux 6.1"};
}

class AccessServiceTest : public ::testing::Test {
 protected:
  // handle() wipes the body it is given, so each call encodes one of its own.
  Answer send(const vpnproto::Request& request) {
    std::string body = vpnproto::encodeRequest(request);
    return service.handle(body, "127.0.0.1");
  }
  Answer sendText(std::string body) { return service.handle(body, "127.0.0.1"); }
  // Gives an empty string if the "hello" was refused; a login with that gets 403.
  std::string hello() { return send({"hello", testDevice(), "", "", ""}).Reply.Challenge; }
  Answer login(std::string challenge, std::string empNo, std::string password) {
    return send({"login", {}, std::move(challenge), std::move(empNo), std::move(password)});
  }

  // Must stay above the service, whose initializer takes its clock from here: members are built in
  // the order of their declaration.
  ManualClock time;
  AccessService service{testAccounts(), time.clock()};
};

TEST_F(AccessServiceTest, HelloGivesAChallengeTheSourceAddressAndAMessage) {
  const Answer answer = send({"hello", testDevice(), "", "", ""});
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Action, "hello");
  EXPECT_EQ(answer.Reply.Challenge.size(), 32u);
  EXPECT_EQ(encodeReply(answer.Reply),
            "{\"message\":\"已记录本机信息，请输入员工工号和密码。\",\"challenge\":\"" +
                answer.Reply.Challenge + "\",\"ip\":\"127.0.0.1\"}");
}

TEST_F(AccessServiceTest, LoginWithTheRightPasswordGivesTheEmployee) {
  const Answer answer = login(hello(), "E1001", "pa55 word");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(encodeReply(answer.Reply),
            "{\"message\":\"准入成功，本机已获准访问。\",\"emp_no\":\"E1001\",\"name\":\"张三\","
            "\"department\":\"研发部\"}");
}

TEST_F(AccessServiceTest, WrongPasswordAndUnknownEmployeeGetTheSameAnswer) {
  // Each attempt fetches its own challenge. With a shared one the second would stop at 403 and
  // never reach the account check.
  const Answer wrong = login(hello(), "E1001", "pa55 word!");
  const Answer unknown = login(hello(), "E9999", "pa55 word");
  EXPECT_EQ(wrong.Status, 401);
  EXPECT_EQ(encodeReply(wrong.Reply), "{\"message\":\"员工工号或密码错误\"}");
  EXPECT_EQ(unknown.Status, wrong.Status);
  EXPECT_EQ(unknown.Reply, wrong.Reply);
}

TEST_F(AccessServiceTest, ChallengeIsSingleUseEvenAfterAWrongPassword) {
  const std::string challenge = hello();
  EXPECT_EQ(login(challenge, "E1001", "wrong").Status, 401);
  // The right password this time, so only the spent challenge can be the cause of the 403.
  const Answer again = login(challenge, "E1001", "pa55 word");
  EXPECT_EQ(again.Status, 403);
  EXPECT_EQ(encodeReply(again.Reply), "{\"message\":\"挑战无效、已使用或已过期，请重新运行程序\"}");
}

TEST_F(AccessServiceTest, ChallengeRefusedWhenMissingForeignOrExpired) {
  EXPECT_EQ(login("", "E1001", "pa55 word").Status, 403);
  // As long as a real challenge, 32 characters, but never issued, so length alone is not enough.
  EXPECT_EQ(login("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "E1001", "pa55 word").Status, 403);
  const std::string challenge = hello();
  // Exactly five minutes: the limit itself already counts as expired.
  time.advance(minutes(5));
  EXPECT_EQ(login(challenge, "E1001", "pa55 word").Status, 403);
}

TEST_F(AccessServiceTest, UnreadableBodiesAndOtherActionsAreBadRequests) {
  struct Case {
    std::string body;
    std::string reply;
    std::string action;
  };
  // The first five fail in decoding, so no action is known. "null" decodes to an empty request and
  // is refused for its action instead, which is why its message differs while its action is empty
  // too.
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
    const Answer answer = sendText(c.body);
    EXPECT_EQ(answer.Status, 400) << c.body;
    EXPECT_EQ(encodeReply(answer.Reply), c.reply) << c.body;
    EXPECT_EQ(answer.Action, c.action) << c.body;
  }
}

TEST_F(AccessServiceTest, BodyIsWipedOnceRead) {
  std::string body = vpnproto::encodeRequest({"login", {}, hello(), "E1001", "pa55 word"});
  service.handle(body, "127.0.0.1");
  EXPECT_EQ(body, "");
}

// Three records come from two helper calls, since the login needs a second "hello": one at minute
// 0 and two at minute 30.
TEST_F(AccessServiceTest, RecordsHoldTheLastHourWithoutPasswords) {
  hello();
  time.advance(minutes(30));
  login(hello(), "E1001", "pa55 word");
  std::vector<AccessRecord> records = service.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Action, "hello");
  EXPECT_EQ(records[0].IP, "127.0.0.1");
  EXPECT_EQ(records[0].Device, testDevice());
  EXPECT_EQ(records[0].Status, 200);
  EXPECT_EQ(records[2].Action, "login");
  EXPECT_EQ(records[2].EmpNo, "E1001");
  // handle() copies the device for a "hello" only, so a login's record keeps an empty one.
  EXPECT_EQ(records[2].Device, vpnproto::Device{});

  // Now minute 60. The first record is exactly an hour old and gone; the two of minute 30 remain,
  // which their equal times confirm.
  time.advance(minutes(30));
  records = service.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Time, records[1].Time);
}

}  // namespace
}  // namespace vpnservice
