// Both stores opened for a reader that changes nothing (the gate): it reads
// the admissions and follows their watch, every write fails, and the schema
// step it finds tells whether admissions are there at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/vpnservice/store/schema_migration.h"
#include "tests/support/store_suite.h"

namespace vpnservice {
namespace {

class ReadingStoreTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    writer_ = openOk(database_->url());
    ASSERT_TRUE(writer_);
  }

  std::unique_ptr<Store> reader() {
    vpnproto::Result<std::unique_ptr<Store>> store =
        openStore(database_->url(), StoreSettings{}, StoreUse::kReading);
    EXPECT_TRUE(store) << store.error().text;
    return store ? std::move(*store) : nullptr;
  }

  std::int64_t newestStep() const {
    return GetParam() == Backend::kSqlite ? sqliteMigrations().back().version
                                          : postgresMigrations().back().version;
  }

  std::unique_ptr<Store> writer_;
};

TEST_P(ReadingStoreTest, ReadsTheAdmissionsAndWritesNothing) {
  ok(writer_->migrate());
  ok(writer_->addAccount(account("1001")));
  CheckEnd grant;
  grant.grant = AdmissionGrant{*common::parseIpAddress("192.0.2.1"), "1001", at(0), at(3600)};
  ASSERT_TRUE(ok(writer_->endCheck(grant)).granted);

  std::unique_ptr<Store> store = reader();
  ASSERT_TRUE(store);
  EXPECT_EQ(ok(store->schemaVersion()), newestStep());
  EXPECT_EQ(ok(store->liveAdmissions(at(10), 10)).admissions.size(), 1u);
  EXPECT_EQ(ok(store->admissionCounter()), (AdmissionCounter{1, 0}));
  EXPECT_TRUE(store->watchAdmissions());

  AdmissionEnding ending{AdmissionEndCause::kRevoked, grant.grant->address, std::nullopt, at(10)};
  EXPECT_NE(errorOf(store->endAdmissions(ending)), "no error");
  EXPECT_NE(errorOf(store->addAccount(account("1002"))), "no error");
  EXPECT_EQ(ok(writer_->liveAdmissions(at(10), 10)).admissions.size(), 1u);
  EXPECT_EQ(ok(writer_->findAccount("1002")), std::nullopt);
}

TEST_P(ReadingStoreTest, FindsTheSchemaStepTaken) {
  std::unique_ptr<Store> store = reader();
  ASSERT_TRUE(store);
  EXPECT_EQ(ok(store->schemaVersion()), 0);
  takeSchemaSteps(*database_, GetParam(), 5);
  EXPECT_EQ(ok(store->schemaVersion()), 5);
  ok(writer_->migrate());
  EXPECT_EQ(ok(store->schemaVersion()), newestStep());
}

TEST(ReadingSqliteStore, NeverCreatesTheFile) {
  SqliteTestDatabase database;
  const std::string missing = database.directory() + "/missing.db";
  vpnproto::Result<std::unique_ptr<Store>> store =
      openStore(missing, StoreSettings{}, StoreUse::kReading);
  EXPECT_EQ(errorOf(store), "open " + missing + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

INSTANTIATE_TEST_SUITE_P(Stores, ReadingStoreTest,
                         testing::Values(Backend::kSqlite, Backend::kPostgres), backendName);

}  // namespace
}  // namespace vpnservice
