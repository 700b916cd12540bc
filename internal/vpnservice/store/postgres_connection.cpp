#include "internal/vpnservice/store/postgres_connection.h"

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
Params& Params::int8(std::int64_t value) {
  std::string bytes(8, '\0');
  const auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
  return add(std::move(bytes), kInt8Oid);
}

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

std::int64_t Rows::changed() const { return std::atoll(PQcmdTuples(result_.get())); }

std::string Rows::text(int row, int column) const {
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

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

vpnproto::Result<std::string> PostgresConnection::prepared(std::string_view sql,
                                                           const Params& params) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  std::string name = "gatepass_" + std::to_string(statements_.size() + 1);
  ResultPtr result(
      PQprepare(get(), name.c_str(), std::string(sql).c_str(), params.count(), params.types()));
  if (!succeeded(result.get())) return vpnproto::fail(postgresError(get(), result.get()));
  statements_.emplace(std::string(sql), name);
  return name;
}

vpnproto::Result<Rows> PostgresConnection::run(std::string_view sql, const Params& params) {
  const vpnproto::Result<std::string> name = prepared(sql, params);
  if (!name) return std::unexpected(name.error());
  const std::vector<const char*> values = params.values();
  const std::vector<int> lengths = params.lengths();
  const std::vector<int> formats(values.size(), 1);
  ResultPtr result(PQexecPrepared(get(), name->c_str(), params.count(), values.data(),
                                  lengths.data(), formats.data(), 1));
  if (!succeeded(result.get())) return vpnproto::fail(postgresError(get(), result.get()));
  return Rows(std::move(result));
}

vpnproto::Status PostgresConnection::runScript(std::string_view sql) {
  ResultPtr result(PQexec(get(), std::string(sql).c_str()));
  if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    return vpnproto::Error{postgresError(get(), result.get())};
  return std::nullopt;
}

// --- pipelines

Params& Pipeline::add(std::string sql) {
  statements_.push_back(std::move(sql));
  return params_.emplace_back();
}

vpnproto::Result<std::vector<Rows>> Pipeline::run() {
  PostgresConnection& c = connection_;
  std::vector<std::string> names;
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
  if (PQpipelineSync(c.get()) != 1) return broken();

  // Each statement's result is followed by a null; after an error the rest
  // come as aborted; the sync point ends it all.
  std::vector<Rows> rows;
  vpnproto::Status error;
  for (std::size_t i = 0; i < names.size(); ++i) {
    ResultPtr result(PQgetResult(c.get()));
    if (!result) return broken();
    if (!error && !succeeded(result.get()))
      error = vpnproto::Error{postgresError(c.get(), result.get())};
    while (ResultPtr(PQgetResult(c.get()))) {
    }
    rows.emplace_back(std::move(result));
  }
  ResultPtr sync(PQgetResult(c.get()));
  if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) return broken();
  if (PQexitPipelineMode(c.get()) != 1) return broken();
  if (error) return std::unexpected(*error);
  return rows;
}

// --- transactions

Transaction::~Transaction() {
  if (begun_ && !committed_) ResultPtr(PQexec(connection_.get(), "ROLLBACK"));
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
  ResultPtr result(PQexec(connection_.get(), "COMMIT"));
  if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    return vpnproto::Error{postgresError(connection_.get(), result.get())};
  // COMMIT of a transaction that failed answers ROLLBACK, not an error.
  if (std::strcmp(PQcmdStatus(result.get()), "COMMIT") != 0)
    return vpnproto::Error{"postgresql: the transaction was rolled back"};
  committed_ = true;
  return std::nullopt;
}

}  // namespace vpnservice
