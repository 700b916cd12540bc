#include "internal/vpnservice/access/admission_reader.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/temp_store.h"

namespace vpnservice {
namespace {

using namespace std::chrono_literals;

common::IpAddress ip(std::string_view text) { return *common::parseIpAddress(text); }

class AdmissionReaderTest : public testing::Test {
 protected:
  AdmissionReaderTest() {
    EXPECT_EQ(store->addAccount({"E1001", "", "", "pbkdf2-sha256$1$c2FsdA$aGFzaA", false}),
              std::nullopt);
  }
  static void grant(Store& on, std::string_view address) {
    CheckEnd end;
    const WallTime now = std::chrono::system_clock::now();
    end.grant = AdmissionGrant{ip(address), "E1001", now, now + 1h};
    ASSERT_TRUE(on.endCheck(end));
  }
  std::unique_ptr<AdmissionReader> start() {
    auto reader = AdmissionReader::start(*store, table, settings, [this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
    EXPECT_TRUE(reader) << reader.error().text;
    return reader ? std::move(*reader) : nullptr;
  }
  // Whether the table comes to hold the address (or, with false, not to),
  // within a few seconds.
  bool comesTo(bool admitted, std::string_view address) {
    for (int tries = 0; tries < 500; ++tries) {
      if (table.find(ip(address)).has_value() == admitted) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mutex);
    return lines;
  }

  TempStore store;
  AdmissionTable table{100, systemClock()};
  AdmissionCheckSettings settings = [] {
    AdmissionCheckSettings s;
    s.retryDelay = 50ms;
    return s;
  }();
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(AdmissionReaderTest, StartsWithWhatTheStoreHoldsAndFollowsWhatAnotherInstanceChanges) {
  grant(*store, "192.0.2.1");
  const std::unique_ptr<AdmissionReader> reader = start();
  ASSERT_TRUE(reader);
  EXPECT_TRUE(table.find(ip("192.0.2.1")));
  const std::unique_ptr<Store> other = store.open();
  grant(*other, "192.0.2.2");
  EXPECT_TRUE(comesTo(true, "192.0.2.2"));
  ASSERT_TRUE(other->endAdmissions({AdmissionEndCause::kRevoked, ip("192.0.2.1"), std::nullopt,
                                    std::chrono::system_clock::now()}));
  EXPECT_TRUE(comesTo(false, "192.0.2.1"));
  EXPECT_EQ(table.counts().ended[static_cast<std::size_t>(AdmissionEndCause::kRevoked)], 1u);
  EXPECT_EQ(logged(), std::vector<std::string>{});
}

TEST_F(AdmissionReaderTest, AFailingStoreIsLoggedOnceAndTheTableAnswersAsItWasMeanwhile) {
  grant(*store, "192.0.2.1");
  const std::unique_ptr<AdmissionReader> reader = start();
  ASSERT_TRUE(reader);
  store.exec("ALTER TABLE admission_counter RENAME TO counter_away");
  for (int tries = 0; tries < 500 && logged().empty(); ++tries) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);  // several retries
  EXPECT_TRUE(table.find(ip("192.0.2.1")));
  store.exec("ALTER TABLE counter_away RENAME TO admission_counter");
  for (int tries = 0; tries < 500 && logged().size() < 2; ++tries)
    std::this_thread::sleep_for(10ms);
  const std::vector<std::string> lines = logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      lines[0].starts_with("gatepass-service: reading the admissions failed, the check "
                           "answers from what it read before: "))
      << lines[0];
  EXPECT_EQ(lines[1], "gatepass-service: the admissions are read again");
}

TEST(AdmissionReader, ItsStartFailsWhenTheFirstReadDoes) {
  TempStore store;
  store.exec("DROP TABLE admission_counter");
  AdmissionTable table{10, systemClock()};
  const auto reader = AdmissionReader::start(*store, table, {}, nullptr);
  ASSERT_FALSE(reader);
  EXPECT_NE(reader.error().text.find("admission_counter"), std::string::npos)
      << reader.error().text;
}

}  // namespace
}  // namespace vpnservice
