// The SQLite store's admissions: the writes other calls make beside their
// own (sqlite_admissions.h), and the store's own admission calls.
#include "internal/vpnservice/store/sqlite_admissions.h"

#include "internal/vpnservice/store/sqlite_store.h"
#include "internal/vpnservice/store/store_values.h"

namespace vpnservice {

namespace {

// Which admissions an ending names, as a condition on fixed columns.
std::string endingCondition(const AdmissionEnding& ending) {
  std::string condition = "ended = '' AND end_us > ?";
  if (ending.address) condition += " AND address = ?";
  if (ending.empNo) condition += " AND emp_no = ?";
  return condition;
}

SqliteStatement& bindEnding(SqliteStatement& statement, const AdmissionEnding& ending) {
  statement.integer(toMicros(ending.now));
  if (ending.address) statement.text(ending.address->text());
  if (ending.empNo) statement.text(*ending.empNo);
  return statement;
}

std::string admissionsWhere(std::string_view rest) {
  return selectFrom(kAdmissionColumns, "admissions WHERE " + std::string(rest));
}

vpnproto::Result<AdmissionCounter> counterOf(SqliteConnection& c) {
  SqliteStatement query(c, "SELECT value, swept FROM admission_counter");
  auto row = query.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return vpnproto::fail("the store has no admission counter");
  return AdmissionCounter{query.integerAt(0), query.integerAt(1)};
}

}  // namespace

vpnproto::Result<bool> sqliteAccountEnabled(SqliteConnection& c, std::string_view empNo) {
  SqliteStatement query(c, "SELECT 1 FROM accounts WHERE emp_no = ? AND disabled = 0");
  auto row = query.text(empNo).next();
  if (!row) return std::unexpected(row.error());
  return *row;
}

vpnproto::Result<StoredAdmission> sqliteGrant(SqliteConnection& c, const AdmissionGrant& grant) {
  if (vpnproto::Status status =
          SqliteStatement(c, "UPDATE admission_counter SET value = value + 1").run())
    return std::unexpected(*status);
  // A renewal by the same employee of an admission that has not ended keeps
  // its beginning; anything else begins anew.
  SqliteStatement upsert(
      c,
      "INSERT INTO admissions (address, emp_no, since_us, end_us, ended, change) "
      "SELECT ?, ?, ?, ?, '', value FROM admission_counter WHERE one = 1 "
      "ON CONFLICT (address) DO UPDATE SET since_us = CASE WHEN emp_no = excluded.emp_no "
      "AND ended = '' AND end_us > excluded.since_us THEN since_us ELSE excluded.since_us END, "
      "emp_no = excluded.emp_no, end_us = excluded.end_us, ended = '', change = excluded.change "
      "RETURNING since_us, change");
  upsert.text(grant.address.text())
      .text(grant.empNo)
      .integer(toMicros(grant.now))
      .integer(toMicros(grant.end));
  auto row = upsert.next();
  if (!row) return std::unexpected(row.error());
  if (!*row) return vpnproto::fail("the admission was not stored");
  StoredAdmission granted;
  granted.admission = {grant.address, grant.empNo, fromMicros(toMicros(grant.end))};
  granted.since = fromMicros(upsert.integerAt(0));
  granted.change = upsert.integerAt(1);
  if (vpnproto::Status status = upsert.run()) return std::unexpected(*status);
  return granted;
}

vpnproto::Result<std::int64_t> sqliteEndAdmissions(SqliteConnection& c,
                                                   const AdmissionEnding& ending) {
  const std::string condition = endingCondition(ending);
  SqliteStatement bump(c,
                       "UPDATE admission_counter SET value = value + 1 WHERE EXISTS (SELECT 1 "
                       "FROM admissions WHERE " +
                           condition + ")");
  if (vpnproto::Status status = bindEnding(bump, ending).run()) return std::unexpected(*status);
  if (bump.changes() == 0) return 0;
  SqliteStatement end(c,
                      "UPDATE admissions SET ended = ?, change = (SELECT value FROM "
                      "admission_counter) WHERE " +
                          condition);
  end.text(admissionEndCauseName(ending.cause));
  if (vpnproto::Status status = bindEnding(end, ending).run()) return std::unexpected(*status);
  return end.changes();
}

vpnproto::Status sqliteSweepAdmissions(SqliteConnection& c, WallTime now, WallTime latestEnd) {
  constexpr const char* kGone = "end_us <= ?1 OR end_us > ?2";
  SqliteStatement note(c, std::string("UPDATE admission_counter SET swept = max(swept, coalesce("
                                      "(SELECT max(change) FROM admissions WHERE ") +
                              kGone + "), 0))");
  if (vpnproto::Status status = note.integer(toMicros(now)).integer(toMicros(latestEnd)).run())
    return status;
  return SqliteStatement(c, std::string("DELETE FROM admissions WHERE ") + kGone)
      .integer(toMicros(now))
      .integer(toMicros(latestEnd))
      .run();
}

// --- the store's own admission calls

vpnproto::Result<LiveAdmissions> SqliteStore::liveAdmissions(WallTime now, std::size_t most) {
  std::lock_guard lock(mutex_);
  SqliteConnection& c = *connection_;
  vpnproto::Result<AdmissionCounter> counter = counterOf(c);
  if (!counter) return std::unexpected(counter.error());
  SqliteStatement query(
      c, admissionsWhere("ended = '' AND end_us > ? ORDER BY end_us DESC, address LIMIT ?"));
  query.integer(toMicros(now)).integer(rowsToRead(most));
  vpnproto::Result<std::vector<StoredAdmission>> rows = mappedRows(query, admissionFrom);
  if (!rows) return std::unexpected(rows.error());
  LiveAdmissions live{std::move(*rows), counter->newest, 0};
  live.live = live.admissions.size();
  if (live.admissions.size() > most) {
    live.admissions.resize(most);
    SqliteStatement count(c, "SELECT count(*) FROM admissions WHERE ended = '' AND end_us > ?");
    auto row = count.integer(toMicros(now)).next();
    if (!row) return std::unexpected(row.error());
    live.live = static_cast<std::size_t>(count.integerAt(0));
  }
  return live;
}

vpnproto::Result<std::vector<StoredAdmission>> SqliteStore::admissionsOf(std::string_view empNo,
                                                                         WallTime now) {
  std::lock_guard lock(mutex_);
  SqliteStatement query(
      *connection_,
      admissionsWhere("emp_no = ? AND ended = '' AND end_us > ? ORDER BY since_us, address"));
  query.text(empNo).integer(toMicros(now));
  return mappedRows(query, admissionFrom);
}

vpnproto::Result<AdmissionCounter> SqliteStore::admissionCounter() {
  std::lock_guard lock(mutex_);
  return counterOf(*connection_);
}

vpnproto::Result<AdmissionChanges> SqliteStore::admissionChangesSince(std::int64_t since,
                                                                      std::size_t most) {
  std::lock_guard lock(mutex_);
  SqliteConnection& c = *connection_;
  vpnproto::Result<AdmissionCounter> counter = counterOf(c);
  if (!counter) return std::unexpected(counter.error());
  if (admissionChangesLost(*counter, since)) return AdmissionChanges{{}, counter->newest, true};
  SqliteStatement query(c, admissionsWhere("change > ? ORDER BY change, address LIMIT ?"));
  query.integer(since).integer(rowsToRead(most));
  vpnproto::Result<std::vector<StoredAdmission>> rows = mappedRows(query, admissionFrom);
  if (!rows) return std::unexpected(rows.error());
  return admissionChangesRead(counter->newest, std::move(*rows), most);
}

vpnproto::Result<std::int64_t> SqliteStore::endAdmissions(const AdmissionEnding& ending) {
  if (ending.empNo && !storableText(*ending.empNo)) return 0;
  std::lock_guard lock(mutex_);
  SqliteTransaction transaction(*connection_);
  if (vpnproto::Status status = transaction.begin()) return std::unexpected(*status);
  vpnproto::Result<std::int64_t> ended = sqliteEndAdmissions(*connection_, ending);
  if (!ended) return ended;
  if (vpnproto::Status status = transaction.commit()) return std::unexpected(*status);
  return ended;
}

namespace {

// SQLite tells no one of a change: the watch says when to look again.
class SqlitePoll final : public AdmissionWatch {
 public:
  explicit SqlitePoll(std::chrono::milliseconds interval)
      : interval_(interval), next_(std::chrono::steady_clock::now()) {}

  vpnproto::Result<bool> wait(std::chrono::milliseconds wait,
                              const common::Wakeup& interrupt) override {
    const auto now = std::chrono::steady_clock::now();
    const auto until = std::min(next_, now + wait);
    if (until > now && interrupt.waitFor(std::chrono::ceil<std::chrono::milliseconds>(until - now)))
      return false;
    if (std::chrono::steady_clock::now() < next_) return false;
    next_ = std::chrono::steady_clock::now() + interval_;
    return true;
  }

 private:
  const std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace

vpnproto::Result<std::unique_ptr<AdmissionWatch>> SqliteStore::watchAdmissions() {
  return std::make_unique<SqlitePoll>(pollInterval_);
}

}  // namespace vpnservice
