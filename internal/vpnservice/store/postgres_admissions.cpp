// The PostgreSQL store's admissions: the writes other calls add to their
// pipelines (postgres_admissions.h), the store's own admission calls, and
// the watch that listens for the counter's notifications.
#include "internal/vpnservice/store/postgres_admissions.h"

#include "internal/vpnservice/messages.h"
#include "internal/vpnservice/store/postgres_pool.h"
#include "internal/vpnservice/store/postgres_store.h"
#include "internal/vpnservice/store/store_values.h"

namespace vpnservice {

namespace {

// The channel the counter's trigger notifies (schema step 6).
constexpr const char* kListen = "LISTEN gatepass_admissions";

constexpr const char* kCounterQuery = "SELECT value, swept FROM admission_counter";

// Which admissions an ending names, as a condition on fixed columns whose
// parameters are numbered from `first`: the time, then the address and the
// number it names.
std::string endingCondition(const AdmissionEnding& ending, int first) {
  int next = first;
  std::string condition = "ended = '' AND end_us > $" + std::to_string(next++);
  if (ending.address) condition += " AND address = $" + std::to_string(next++);
  if (ending.empNo) condition += " AND emp_no = $" + std::to_string(next++);
  return condition;
}

std::string admissionsWhere(std::string_view rest) {
  return selectFrom(kAdmissionColumns, "admissions WHERE " + std::string(rest));
}

vpnproto::Result<AdmissionCounter> counterOf(const Rows& rows) {
  if (rows.count() != 1) return vpnproto::fail("the store has no admission counter");
  return AdmissionCounter{rows.int8(0, 0), rows.int8(0, 1)};
}

}  // namespace

void addAdmissionCounterLock(Pipeline& pipeline) {
  pipeline.add("SELECT value FROM admission_counter FOR UPDATE");
}

void addAdmissionGrant(Pipeline& pipeline, const AdmissionGrant& grant) {
  // A renewal by the same employee of an admission that has not ended keeps
  // its beginning; anything else begins anew.
  pipeline
      .add(
          "WITH c AS (UPDATE admission_counter SET value = value + 1 WHERE EXISTS (SELECT 1 FROM "
          "accounts WHERE emp_no = $2 AND NOT disabled) RETURNING value) "
          "INSERT INTO admissions AS a (address, emp_no, since_us, end_us, ended, change) "
          "SELECT $1, $2, $3, $4, '', value FROM c ON CONFLICT (address) DO UPDATE SET "
          "since_us = CASE WHEN a.emp_no = EXCLUDED.emp_no AND a.ended = '' AND "
          "a.end_us > EXCLUDED.since_us THEN a.since_us ELSE EXCLUDED.since_us END, "
          "emp_no = EXCLUDED.emp_no, end_us = EXCLUDED.end_us, ended = '', "
          "change = EXCLUDED.change RETURNING since_us, change")
      .text(grant.address.text())
      .text(grant.empNo)
      .int8(toMicros(grant.now))
      .int8(toMicros(grant.end));
}

std::optional<StoredAdmission> grantedAdmission(const AdmissionGrant& grant, const Rows& result) {
  if (result.count() != 1) return std::nullopt;
  StoredAdmission granted;
  granted.admission = {grant.address, grant.empNo, fromMicros(toMicros(grant.end))};
  granted.since = fromMicros(result.int8(0, 0));
  granted.change = result.int8(0, 1);
  return granted;
}

void addGrantRefusal(Pipeline& pipeline, std::int64_t recordId, const AdmissionGrant& grant) {
  pipeline
      .add(
          "UPDATE records SET outcome = 'refused', reason = $2 WHERE id = $1 AND "
          "outcome = 'admitted' AND NOT EXISTS (SELECT 1 FROM accounts WHERE emp_no = $3 AND "
          "NOT disabled)")
      .int8(recordId)
      .text(reasons::kDisabled)
      .text(grant.empNo);
}

void addAdmissionEnding(Pipeline& pipeline, const AdmissionEnding& ending) {
  const std::string condition = endingCondition(ending, 2);
  Params& params = pipeline.add(
      "WITH c AS (UPDATE admission_counter SET value = value + 1 WHERE EXISTS (SELECT 1 FROM "
      "admissions WHERE " +
      condition + ") RETURNING value) UPDATE admissions SET ended = $1, change = c.value FROM c " +
      "WHERE " + condition);
  params.text(admissionEndCauseName(ending.cause)).int8(toMicros(ending.now));
  if (ending.address) params.text(ending.address->text());
  if (ending.empNo) params.text(*ending.empNo);
}

void addAdmissionSweep(Pipeline& pipeline, WallTime now, WallTime latestEnd) {
  const std::string gone = "end_us <= $1 OR end_us > $2";
  pipeline
      .add(
          "UPDATE admission_counter SET swept = greatest(swept, coalesce((SELECT max(change) "
          "FROM admissions WHERE " +
          gone + "), 0))")
      .int8(toMicros(now))
      .int8(toMicros(latestEnd));
  pipeline.add("DELETE FROM admissions WHERE " + gone)
      .int8(toMicros(now))
      .int8(toMicros(latestEnd));
}

// --- the store's own admission calls

vpnproto::Result<LiveAdmissions> PostgresStore::liveAdmissions(WallTime now, std::size_t most) {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  Pipeline pipeline(**lease);
  pipeline.add(kCounterQuery);
  pipeline.add(admissionsWhere("ended = '' AND end_us > $1 ORDER BY end_us DESC, address LIMIT $2"))
      .int8(toMicros(now))
      .int8(rowsToRead(most));
  pipeline.add("SELECT count(*) FROM admissions WHERE ended = '' AND end_us > $1")
      .int8(toMicros(now));
  auto done = pipeline.run();
  if (!done) return std::unexpected(done.error());
  vpnproto::Result<AdmissionCounter> counter = counterOf((*done)[0]);
  if (!counter) return std::unexpected(counter.error());
  vpnproto::Result<std::vector<StoredAdmission>> rows = mappedRows((*done)[1], admissionFrom);
  if (!rows) return std::unexpected(rows.error());
  LiveAdmissions live{std::move(*rows), counter->newest, 0};
  live.live = live.admissions.size();
  if (live.admissions.size() > most) {
    live.admissions.resize(most);
    live.live = static_cast<std::size_t>((*done)[2].int8(0, 0));
  }
  return live;
}

vpnproto::Result<std::vector<StoredAdmission>> PostgresStore::admissionsOf(std::string_view empNo,
                                                                           WallTime now) {
  if (!storableText(empNo)) return std::vector<StoredAdmission>{};
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = (*lease)->run(
      admissionsWhere("emp_no = $1 AND ended = '' AND end_us > $2 ORDER BY since_us, address"),
      Params().text(empNo).int8(toMicros(now)));
  if (!rows) return std::unexpected(rows.error());
  return mappedRows(*rows, admissionFrom);
}

vpnproto::Result<AdmissionCounter> PostgresStore::admissionCounter() {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  auto rows = (*lease)->run(kCounterQuery);
  if (!rows) return std::unexpected(rows.error());
  return counterOf(*rows);
}

vpnproto::Result<AdmissionChanges> PostgresStore::admissionChangesSince(std::int64_t since,
                                                                        std::size_t most) {
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  Pipeline pipeline(**lease);
  pipeline.add(kCounterQuery);
  pipeline.add(admissionsWhere("change > $1 ORDER BY change, address LIMIT $2"))
      .int8(since)
      .int8(rowsToRead(most));
  auto done = pipeline.run();
  if (!done) return std::unexpected(done.error());
  vpnproto::Result<AdmissionCounter> counter = counterOf((*done)[0]);
  if (!counter) return std::unexpected(counter.error());
  if (admissionChangesLost(*counter, since)) return AdmissionChanges{{}, counter->newest, true};
  vpnproto::Result<std::vector<StoredAdmission>> rows = mappedRows((*done)[1], admissionFrom);
  if (!rows) return std::unexpected(rows.error());
  return admissionChangesRead(counter->newest, std::move(*rows), most);
}

vpnproto::Result<std::int64_t> PostgresStore::endAdmissions(const AdmissionEnding& ending) {
  if (ending.empNo && !storableText(*ending.empNo)) return 0;
  auto lease = pool_->acquire();
  if (!lease) return std::unexpected(lease.error());
  Pipeline pipeline(**lease);
  addAdmissionCounterLock(pipeline);
  addAdmissionEnding(pipeline, ending);
  auto done = pipeline.run();
  if (!done) return std::unexpected(done.error());
  return done->back().changed();
}

namespace {

// A connection of its own that listens for the counter's notifications.
class PostgresListen final : public AdmissionWatch {
 public:
  explicit PostgresListen(std::unique_ptr<PostgresConnection> connection)
      : connection_(std::move(connection)) {}

  vpnproto::Result<bool> wait(std::chrono::milliseconds wait,
                              const common::Wakeup& interrupt) override {
    PGconn* c = connection_->get();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The socket is readable with notifications, with other messages (the
    // server's word that it ends the connection comes before the end
    // itself), or at the end: each is read in turn.
    while (!takeNotifications()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0 || !common::waitReadable({PQsocket(c), interrupt.fd()}, left) ||
          interrupt.notified())
        return false;
      if (PQconsumeInput(c) != 1 || PQstatus(c) != CONNECTION_OK)
        return vpnproto::fail(postgresError(c, nullptr));
    }
    return true;
  }

 private:
  // Whether any notification was waiting; takes them all.
  bool takeNotifications() {
    bool any = false;
    while (PGnotify* notification = PQnotifies(connection_->get())) {
      PQfreemem(notification);
      any = true;
    }
    return any;
  }

  const std::unique_ptr<PostgresConnection> connection_;
};

}  // namespace

vpnproto::Result<std::unique_ptr<AdmissionWatch>> PostgresStore::watchAdmissions() {
  vpnproto::Result<std::unique_ptr<PostgresConnection>> connection = pool_->connectApart();
  if (!connection) return std::unexpected(connection.error());
  if (vpnproto::Status status = (*connection)->runScript(kListen)) return std::unexpected(*status);
  return std::make_unique<PostgresListen>(std::move(*connection));
}

}  // namespace vpnservice
