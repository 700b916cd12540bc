// An operator may take minutes to type the employee number and password: the
// connection of the "hello" serves the "login" however long it was idle. The
// test moves the process's monotonic clocks forward instead of waiting: this
// program puts its own clock_gettime() in front of the C library's, so it
// holds this test alone.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "internal/vpnclient/exchange.h"
#include "internal/vpnclient/http_client.h"
#include "tests/support/dialogue.h"

namespace {

std::atomic<long long> clockShiftSeconds{0};

bool isMonotonic(clockid_t clock) {
  return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
         clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME;
}

}  // namespace

// Every clock_gettime() of the process comes here, curl's included.
extern "C" int clock_gettime(clockid_t clock, struct timespec* time) {
  const long result = syscall(SYS_clock_gettime, clock, time);
  if (result == 0 && isMonotonic(clock)) time->tv_sec += clockShiftSeconds.load();
  return static_cast<int>(result);
}

namespace vpnclient {
namespace {

TEST(IdleConnection, ServesTheLoginAfterMinutesWithoutTraffic) {
  testsupport::DialogueServer server;
  server.script({testsupport::helloAnswer("hi", "c-1", "127.0.0.1"),
                 testsupport::loginAnswer("ok", "E1001", "Ann", "IT")});
  const vpnproto::Bundle bundle = server.bundle();
  auto client = Client(bundle);
  ASSERT_TRUE(client.has_value()) << client.error().text;
  vpnproto::Request hello;
  hello.Action = "hello";
  ASSERT_FALSE(Exchange(**client, bundle, hello).error);

  clockShiftSeconds += 3 * 60;  // the operator types slowly

  vpnproto::Request login;
  login.Action = "login";
  login.Challenge = "c-1";
  const Exchanged loggedIn = Exchange(**client, bundle, login);
  ASSERT_FALSE(loggedIn.error) << loggedIn.error->text;
  EXPECT_EQ(server.tls().requests().size(), 2u);
  EXPECT_EQ(server.tls().connections(), 1);
  EXPECT_EQ(server.tls().handshakes(), 1);
}

}  // namespace
}  // namespace vpnclient
