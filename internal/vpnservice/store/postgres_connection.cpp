/*
 * Runs SQL over one libpq connection with asynchronous calls, so that the wait for an answer ends
 * at a deadline. A statement gets its name from prepared(), run() or Pipeline::run() sends it with
 * binary parameters, and onlyResult() and nextResult() read the answer that Rows decodes. A
 * failure to send or to read marks the connection broken, while an error the server reports leaves
 * it usable. What was sent must be read to its end before the next statement goes out.
 */
#include "internal/vpnservice/store/postgres_connection.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/common/secret.h"

namespace vpnservice {

namespace {

// The type identifiers of the parameters used here.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;

bool succeeded(const PGresult* result) {
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

// Folds a run of line breaks and tabs into one space and drops it at both ends: "a", newline, tab,
// "b", newline gives "a b", the tab adding nothing after the newline's space. Null gives an empty
// line.
std::string oneLine(const char* message) {
  std::string line;
  for (const char* p = message ? message : ""; *p; ++p) {
    if (*p == '\n' || *p == '\r' || *p == '\t') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *p;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Takes the server's primary message alone when the result carries one, so the detail, which may
// quote row values, stays out. Without one, the connection's own text serves.
std::string postgresError(PGconn* connection, const PGresult* result) {
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary) return "postgresql: " + oneLine(primary);
  return "postgresql: " + oneLine(PQerrorMessage(connection));
}

// --- parameters and rows

Params::~Params() {
  for (std::string& value : values_) common::wipe(value);
}

Params& Params::text(std::string_view value) { return add(std::string(value), kTextOid); }
Params& Params::bytea(std::string_view value) { return add(std::string(value), kByteaOid); }
Params& Params::boolean(bool value) { return add(std::string(1, value ? '\1' : '\0'), kBoolOid); }
// PostgreSQL's binary integers start with the highest byte. For 258 the shifts by 8 and 0 yield
// the last two bytes, 1 and 2, after six zeros; the unsigned type turns -1 into eight bytes of
// 0xFF.
Params& Params::int8(std::int64_t value) {
  std::string bytes(8, '\0');
  const auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
  return add(std::move(bytes), kInt8Oid);
}

// The pointers lead into values_, so the parameters must stay alive and unchanged until they are
// sent. An empty text still has a non-null pointer; a null one would mean SQL NULL to libpq.
std::vector<const char*> Params::values() const {
  std::vector<const char*> pointers;
  for (const std::string& value : values_) pointers.push_back(value.data());
  return pointers;
}

std::vector<int> Params::lengths() const {
  std::vector<int> sizes;
  for (const std::string& value : values_) sizes.push_back(static_cast<int>(value.size()));
  return sizes;
}

Params& Params::add(std::string value, Oid type) {
  values_.push_back(std::move(value));
  types_.push_back(type);
  return *this;
}

bool Rows::committed() const { return std::strcmp(PQcmdStatus(result_.get()), "COMMIT") == 0; }

std::int64_t Rows::changed() const { return std::atoll(PQcmdTuples(result_.get())); }

std::string Rows::text(int row, int column) const {
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

// A query must yield bigint here: a narrower integer or a NULL is not eight bytes long and reads
// as 0. The unsigned cast keeps a byte above 127 from spreading its sign over the bits gathered so
// far.
std::int64_t Rows::int8(int row, int column) const {
  const char* bytes = PQgetvalue(result_.get(), row, column);
  if (PQgetlength(result_.get(), row, column) != 8) return 0;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | static_cast<unsigned char>(bytes[i]);
  return static_cast<std::int64_t>(bits);
}

bool Rows::boolean(int row, int column) const {
  return PQgetlength(result_.get(), row, column) == 1 &&
         PQgetvalue(result_.get(), row, column)[0] != 0;
}

// --- the connection

bool PostgresConnection::reusable() const {
  return !broken_ && PQstatus(get()) == CONNECTION_OK &&
         PQtransactionStatus(get()) == PQTRANS_IDLE && PQpipelineStatus(get()) == PQ_PIPELINE_OFF;
}

// The server ending an idle connection (a restart, an administrator) says so
// and closes it, which reading shows without waiting. The first read may
// take only its last message; the second meets the end.
bool PostgresConnection::stillOpen() const {
  for (int read = 0; read < 2; ++read)
    if (PQconsumeInput(get()) != 1) return false;
  return !broken_ && PQstatus(get()) == CONNECTION_OK;
}

vpnproto::Result<ResultPtr> PostgresConnection::nextResult(Deadline deadline) {
  while (PQisBusy(get())) {
    // Rounded up, so that 0.4 ms left waits 1 ms instead of polling with 0 over and over until the
    // deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // An answer that came later would be taken for the next statement's, so the connection is
      // given up.
      markBroken();
      return vpnproto::fail("postgresql: no answer within " +
                            std::to_string(answerDeadline_.count()) + " ms");
    }
    pollfd socket{PQsocket(get()), POLLIN, 0};
    if (::poll(&socket, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      markBroken();
      return vpnproto::fail("postgresql: " + std::string(std::strerror(errno)));
    }
    if (PQconsumeInput(get()) != 1) {
      markBroken();
      return vpnproto::fail(postgresError(get(), nullptr));
    }
  }
  return ResultPtr(PQgetResult(get()));
}

// libpq takes no new statement until the null after the last result has been read, hence the loop
// past the result wanted. All these reads share one deadline.
vpnproto::Result<ResultPtr> PostgresConnection::onlyResult(Deadline deadline) {
  vpnproto::Result<ResultPtr> result = nextResult(deadline);
  if (!result) return result;
  for (;;) {
    vpnproto::Result<ResultPtr> more = nextResult(deadline);
    if (!more) return more;
    if (!*more) return result;
  }
}

// The text is the key, so one text must come with the same parameter types each time: the server
// keeps those of the first. Names follow the map's size, which never shrinks, so after two
// statements the next is gatepass_3.
vpnproto::Result<std::string> PostgresConnection::prepared(std::string_view sql,
                                                           const Params& params) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  std::string name = "gatepass_" + std::to_string(statements_.size() + 1);
  if (PQsendPrepare(get(), name.c_str(), std::string(sql).c_str(), params.count(),
                    params.types()) != 1) {
    markBroken();
    return vpnproto::fail(postgresError(get(), nullptr));
  }
  vpnproto::Result<ResultPtr> result = onlyResult(deadline());
  if (!result) return std::unexpected(result.error());
  if (!succeeded(result->get())) return vpnproto::fail(postgresError(get(), result->get()));
  // Kept only once the server has accepted it; otherwise later runs would use a name it does not
  // know.
  statements_.emplace(std::string(sql), name);
  return name;
}

vpnproto::Result<Rows> PostgresConnection::run(std::string_view sql, const Params& params) {
  const vpnproto::Result<std::string> name = prepared(sql, params);
  if (!name) return std::unexpected(name.error());
  const std::vector<const char*> values = params.values();
  const std::vector<int> lengths = params.lengths();
  const std::vector<int> formats(values.size(), 1);
  if (PQsendQueryPrepared(get(), name->c_str(), params.count(), values.data(), lengths.data(),
                          formats.data(), 1) != 1) {
    markBroken();
    return vpnproto::fail(postgresError(get(), nullptr));
  }
  vpnproto::Result<ResultPtr> result = onlyResult(deadline());
  if (!result) return std::unexpected(result.error());
  if (!succeeded(result->get())) return vpnproto::fail(postgresError(get(), result->get()));
  return Rows(std::move(*result));
}

vpnproto::Status PostgresConnection::runScript(std::string_view sql) {
  if (PQsendQuery(get(), std::string(sql).c_str()) != 1) {
    markBroken();
    return vpnproto::Error{postgresError(get(), nullptr)};
  }
  // A script answers once for each statement; the first failure counts.
  const Deadline until = deadline();
  // A Status holds a value when something failed. Reading goes on after a failure, up to the null,
  // so that the connection is ready for another statement.
  vpnproto::Status status;
  for (;;) {
    vpnproto::Result<ResultPtr> result = nextResult(until);
    if (!result) return result.error();
    if (!*result) return status;
    if (!status && PQresultStatus(result->get()) != PGRES_COMMAND_OK)
      status = vpnproto::Error{postgresError(get(), result->get())};
  }
}

// --- pipelines

Params& Pipeline::add(std::string sql) {
  // A deque leaves its elements in place as it grows at the end, so references handed out earlier
  // stay valid.
  statements_.push_back(std::move(sql));
  return params_.emplace_back();
}

vpnproto::Result<std::vector<Rows>> Pipeline::run() {
  PostgresConnection& c = connection_;
  std::vector<std::string> names;
  // Preparing waits for an answer of its own, so it comes before pipeline mode; texts this
  // connection already knows cost no round trip.
  for (std::size_t i = 0; i < statements_.size(); ++i) {
    vpnproto::Result<std::string> name = c.prepared(statements_[i], params_[i]);
    if (!name) return std::unexpected(name.error());
    names.push_back(std::move(*name));
  }
  auto broken = [&] {
    c.markBroken();
    return vpnproto::fail(postgresError(c.get(), nullptr));
  };
  if (PQenterPipelineMode(c.get()) != 1) return broken();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::vector<const char*> values = params_[i].values();
    const std::vector<int> lengths = params_[i].lengths();
    const std::vector<int> formats(values.size(), 1);
    if (PQsendQueryPrepared(c.get(), names[i].c_str(), params_[i].count(), values.data(),
                            lengths.data(), formats.data(), 1) != 1)
      return broken();
  }
  // The sync point sends what is queued and ends the implicit transaction that makes the
  // statements succeed or fail together.
  if (PQpipelineSync(c.get()) != 1) return broken();

  // Each statement's result is followed by a null; after an error the rest
  // come as aborted; the sync point ends it all.
  const PostgresConnection::Deadline until = c.deadline();
  std::vector<Rows> rows;
  vpnproto::Status error;
  for (std::size_t i = 0; i < names.size(); ++i) {
    vpnproto::Result<ResultPtr> result = c.onlyResult(until);
    if (!result) return std::unexpected(result.error());
    if (!*result) return broken();
    if (!error && !succeeded(result->get()))
      error = vpnproto::Error{postgresError(c.get(), result->get())};
    rows.emplace_back(std::move(*result));
  }
  // The sync result has no null after it, so it is read with nextResult() rather than
  // onlyResult().
  vpnproto::Result<ResultPtr> sync = c.nextResult(until);
  if (!sync) return std::unexpected(sync.error());
  if (!*sync || PQresultStatus(sync->get()) != PGRES_PIPELINE_SYNC) return broken();
  if (PQexitPipelineMode(c.get()) != 1) return broken();
  // Reported only after pipeline mode is left, so that a statement's error does not cost the
  // connection.
  if (error) return std::unexpected(*error);
  return rows;
}

// --- transactions

Transaction::~Transaction() {
  // The outcome is ignored: if the rollback fails, the connection is broken or not idle, and
  // reusable() keeps it out of the pool.
  if (begun_ && !committed_) connection_.runScript("ROLLBACK");
}

vpnproto::Status Transaction::begin() {
  auto result = connection_.run("BEGIN");
  if (!result) return result.error();
  begun_ = true;
  return std::nullopt;
}

vpnproto::Status Transaction::lock(std::int64_t key) {
  auto result = connection_.run("SELECT pg_advisory_xact_lock($1)", Params().int8(key));
  if (!result) return result.error();
  return std::nullopt;
}

vpnproto::Status Transaction::commit() {
  auto result = connection_.run("COMMIT");
  if (!result) return result.error();
  // COMMIT of a transaction that failed answers ROLLBACK, not an error.
  if (!result->committed()) return vpnproto::Error{"postgresql: the transaction was rolled back"};
  committed_ = true;
  return std::nullopt;
}

}  // namespace vpnservice
