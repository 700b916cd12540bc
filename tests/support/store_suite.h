// The fixtures of the tests both stores pass: DatabaseTest, a fresh
// database of the row's backend for each test; StoreTest, the one table of
// tests (store_test.cpp, admission_store_test.cpp), that database migrated
// and the store open on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/vpnservice/store/store.h"
#include "tests/support/store_test_database.h"

namespace vpnservice {

// A derived fixture's SetUp calls this one's first and returns when the
// test is skipped (no PostgreSQL server) or failed.
class DatabaseTest : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string skip;
    database_ = makeDatabase(GetParam(), &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    ASSERT_TRUE(database_);
  }

  std::unique_ptr<TestDatabase> database_;
};

class StoreTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    store_ = openOk(database_->url());
    ASSERT_TRUE(store_);
    ASSERT_FALSE(store_->migrate());
  }

  // Adds the record and gives it back as the store keeps it.
  AccessRecord added(AccessRecord r, const RecordLimits& limits = {}) {
    r.id = ok(store_->addRecord(r, limits));
    return r;
  }

  // What endCheck is given to set a record's outcome and nothing else.
  static CheckEnd outcomeOf(std::int64_t id, Outcome outcome, std::string reason,
                            std::string empNo) {
    return CheckEnd{{}, {}, id, outcome, std::move(reason), std::move(empNo), {}, {}};
  }

  std::vector<std::int64_t> idsSince(WallTime since) {
    std::vector<std::int64_t> ids;
    for (const AccessRecord& r : ok(store_->recordsSince(since))) ids.push_back(r.id);
    return ids;
  }

  std::unique_ptr<Store> store_;
};

// Each row named by its backend: Stores/StoreTest.X/sqlite.
inline std::string backendName(const testing::TestParamInfo<Backend>& row) {
  return std::string(nameOf(row.param));
}

}  // namespace vpnservice
