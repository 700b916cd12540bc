// The service started on a store that an earlier version made and used: a
// database of the first schema step (that step's own SQL), holding what a
// service of that step kept, is brought up to date at start, keeps every
// row, and serves a hello and a login; on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/vpnclient/exchange.h"
#include "internal/vpnclient/http_client.h"
#include "internal/vpnservice/access/password_hash.h"
#include "internal/vpnservice/messages.h"
#include "internal/vpnservice/store/schema_migration.h"
#include "internal/vpnservice/store/store.h"
#include "internal/vpnservice/store/store_values.h"
#include "tests/support/service_process.h"
#include "tests/support/store_suite.h"
#include "tests/support/test_pki.h"

namespace vpnservice {
namespace {

using std::chrono::minutes;

// A text as an SQL literal of bytes in the backend's dialect.
std::string bytesLiteral(Backend backend, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  return backend == Backend::kSqlite ? "X'" + hex + "'" : "'\\x" + hex + "'::bytea";
}

std::string sqlText(std::string_view text) {
  std::string sql = "'";
  for (const char c : text) sql += c == '\'' ? std::string("''") : std::string(1, c);
  return sql + "'";
}

std::string micros(WallTime time) { return std::to_string(toMicros(time)); }

class SchemaUpgrade : public DatabaseTest {
 protected:
  void insertAccount(const StoredAccount& a) {
    const bool sqlite = GetParam() == Backend::kSqlite;
    database_->run(
        "INSERT INTO accounts (emp_no, name, department, password_hash, disabled) "
        "VALUES (" +
        sqlText(a.empNo) + ", " + sqlText(a.name) + ", " + sqlText(a.department) + ", " +
        sqlText(a.passwordHash) + ", " +
        (sqlite ? (a.disabled ? "1" : "0") : (a.disabled ? "TRUE" : "FALSE")) + ")");
  }

  // As the first step's service wrote a record: its byte count beside it,
  // the totals kept by the step's triggers.
  void insertRecord(const AccessRecord& r) {
    const vpnproto::Device& d = r.device;
    std::string values;
    for (const std::string* text : {&r.sourceAddress, &d.OS, &d.Arch, &d.Hostname, &d.Username,
                                    &d.Name, &d.UID, &d.GID, &d.Uname})
      values += sqlText(*text) + ", ";
    database_->run(
        "INSERT INTO records (time_us, source_address, os, arch, hostname, username, name, uid, "
        "gid, uname, outcome, reason, emp_no, bytes) VALUES (" +
        micros(r.time) + ", " + values + sqlText(outcomeName(r.outcome)) + ", " +
        sqlText(r.reason) + ", " + sqlText(r.empNo) + ", " + std::to_string(storedRecordBytes(r)) +
        ")");
  }

  void insertFailures(std::string_view key, int count, WallTime last) {
    database_->run("INSERT INTO failures (key, count, last_us) VALUES (" +
                   bytesLiteral(GetParam(), key) + ", " + std::to_string(count) + ", " +
                   micros(last) + ")");
  }

  // The count of a failure counter, 0 when it is gone.
  std::int64_t failuresOf(std::string_view key) {
    return database_->integer("SELECT coalesce(max(count), 0) FROM failures WHERE key = " +
                              bytesLiteral(GetParam(), key));
  }

  std::int64_t prefixBytes(std::string_view prefix) {
    return database_->integer("SELECT bytes FROM record_prefixes WHERE source_prefix = " +
                              sqlText(prefix));
  }
};

AccessRecord firstStepRecord(WallTime time, std::string source, Outcome outcome,
                             std::string_view reason, std::string empNo) {
  AccessRecord r;
  r.time = time;
  r.sourceAddress = std::move(source);
  r.device = {"windows", "amd64", "PC-" + r.sourceAddress, "zhang", "张三", "S-1-5-21", "", "10.0"};
  r.outcome = outcome;
  r.reason = reason;
  r.empNo = std::move(empNo);
  return r;
}

TEST_P(SchemaUpgrade, AFirstStepDatabaseInUseKeepsEverythingAndServesAHelloAndALogin) {
  const WallTime now = fromMicros(toMicros(std::chrono::system_clock::now()));
  const std::string hash = formatPasswordHash(*hashPassword(testsupport::kServicePassword, 1000));
  const StoredAccount zhang{"E1001", "张三", "研发部", hash, false};
  const StoredAccount li{"E1002", "李四", "财务部", hash, true};
  const std::string challengeKey(kChallengeKeyBytes, '\x5a');
  std::vector<AccessRecord> records = {
      firstStepRecord(now - minutes(30), "192.0.2.7", Outcome::kRefused, reasons::kBadCredentials,
                      "E1001"),
      firstStepRecord(now - minutes(20), "2001:db8:1:2::5", Outcome::kAdmitted, "", "E1001"),
      firstStepRecord(now - minutes(10), "127.0.0.1", Outcome::kNoLogin, "", ""),
  };

  takeSchemaSteps(*database_, GetParam(), 1);
  insertAccount(zhang);
  insertAccount(li);
  database_->run("INSERT INTO settings (name, value) VALUES ('challenge_key', " +
                 bytesLiteral(GetParam(), challengeKey) + ")");
  database_->run("INSERT INTO used_challenges (id, expires_us) VALUES (" +
                 bytesLiteral(GetParam(), "used-1") + ", " + micros(now + minutes(4)) + ")");
  database_->run("INSERT INTO sessions (token_hash, emp_no, expires_us) VALUES (" +
                 bytesLiteral(GetParam(), "token-hash-1") + ", 'E1001', " +
                 micros(now + minutes(10)) + ")");
  for (const AccessRecord& r : records) insertRecord(r);
  // The first step's counters: by number, and by source (an IPv6 source by its /64).
  insertFailures("emp:E1001", 3, now - minutes(5));
  insertFailures("ip:192.0.2.7", 4, now - minutes(5));
  insertFailures("ip:2001:db8:1:2::/64", 2, now - minutes(4));
  insertFailures("ip:127.0.0.1", 2, now - minutes(3));

  {
    testsupport::ServiceProcess service({}, {}, database_->url());
    ASSERT_TRUE(service.started()) << ::testing::PrintToString(service.log());
    const vpnproto::Bundle bundle{service.endpoint(), testsupport::clientCredential().certPem,
                                  testsupport::clientCredential().keyPem, "v1.0",
                                  testsupport::authority().certPem()};
    std::unique_ptr<vpnclient::HttpClient> client = std::move(*vpnclient::Client(bundle));
    const vpnclient::Exchanged hello =
        vpnclient::Exchange(*client, bundle, {"hello", records[2].device, "", "", ""});
    ASSERT_EQ(hello.error, std::nullopt) << hello.error->text;
    EXPECT_EQ(hello.reply.IP, "127.0.0.1");
    const vpnclient::Exchanged login = vpnclient::Exchange(
        *client, bundle,
        {"login", {}, hello.reply.Challenge, "E1001", std::string(testsupport::kServicePassword)});
    ASSERT_EQ(login.error, std::nullopt) << login.error->text;
    EXPECT_EQ(login.reply.Name, "张三");
    EXPECT_EQ(service.stop(), 0);
  }

  std::unique_ptr<Store> store = openOk(database_->url());
  ASSERT_TRUE(store);
  EXPECT_EQ(database_->integer("SELECT max(version) FROM schema_version"),
            sqliteMigrations().back().version);
  EXPECT_EQ(ok(store->listAccounts()), (std::vector{zhang, li}));
  EXPECT_EQ(ok(store->challengeKey()), challengeKey);
  EXPECT_FALSE(ok(store->useChallenge("used-1", now + minutes(4))));
  EXPECT_EQ(ok(store->findSession("token-hash-1")), (Session{"E1001", now + minutes(10)}));

  // Every record kept as it was, and the new hello's beside them.
  const std::vector<AccessRecord> kept = ok(store->recordsSince(now - minutes(60)));
  ASSERT_EQ(kept.size(), 4u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].id = static_cast<std::int64_t>(i) + 1;
    EXPECT_EQ(kept[i], records[i]);
  }
  AccessRecord added = records[2];
  added.id = 4;
  added.time = kept[3].time;
  added.outcome = Outcome::kAdmitted;
  added.empNo = "E1001";
  EXPECT_EQ(kept[3], added);
  EXPECT_EQ(ok(store->countRecords()), 4);
  EXPECT_EQ(database_->integer("SELECT records FROM record_totals"), 4);
  // What the bounds count: the records from before by their address, the
  // new one by its prefix, and all of them in the total.
  const std::int64_t bytes[] = {
      static_cast<std::int64_t>(storedRecordBytes(records[0])),
      static_cast<std::int64_t>(storedRecordBytes(records[1])),
      static_cast<std::int64_t>(storedRecordBytes(records[2])),
      static_cast<std::int64_t>(storedRecordBytes(added)),
  };
  EXPECT_EQ(prefixBytes("192.0.2.7"), bytes[0]);
  EXPECT_EQ(prefixBytes("2001:db8:1:2::5"), bytes[1]);
  EXPECT_EQ(prefixBytes("127.0.0.1"), bytes[2] + bytes[3]);
  EXPECT_EQ(database_->integer("SELECT bytes FROM record_totals"),
            bytes[0] + bytes[1] + bytes[2] + bytes[3]);

  // The login read the counters from before: the right password forgot
  // the number's and took its own failure back from the source's.
  EXPECT_EQ(failuresOf("emp:E1001"), 0);
  EXPECT_EQ(failuresOf("ip:127.0.0.1"), 2);
  EXPECT_EQ(failuresOf("ip:192.0.2.7"), 4);
  EXPECT_EQ(failuresOf("ip:2001:db8:1:2::/64"), 2);
}

INSTANTIATE_TEST_SUITE_P(Stores, SchemaUpgrade,
                         testing::Values(Backend::kSqlite, Backend::kPostgres), backendName);

}  // namespace
}  // namespace vpnservice
