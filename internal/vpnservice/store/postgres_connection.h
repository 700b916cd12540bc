// PostgresConnection is one libpq connection of PostgresStore's pool and
// what its statements are made of: parameters in binary form, results read
// in binary form, statements prepared once per connection (by their text,
// the first time each is run on it), pipelines that send several statements
// in one round trip, and transactions that roll back unless committed.
//
// A connection that breaks is marked so, and the pool drops it.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/store_rows.h"

namespace vpnservice {

struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using ConnectionPtr = std::unique_ptr<PGconn, ConnectionCloser>;

// libpq's messages on one line, after "postgresql: ".
std::string postgresError(PGconn* connection, const PGresult* result);
std::string oneLine(const char* message);

// Parameters in binary form, each with its type, so that texts go with their
// length (a NUL cannot cut one short) and numbers need no formatting. The
// values are wiped when the parameters end.
class Params {
 public:
  Params() = default;
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;
  ~Params();

  Params& text(std::string_view value);
  Params& bytea(std::string_view value);
  Params& boolean(bool value);
  Params& int8(std::int64_t value);

  int count() const { return static_cast<int>(values_.size()); }
  const Oid* types() const { return types_.data(); }
  std::vector<const char*> values() const;
  std::vector<int> lengths() const;

 private:
  Params& add(std::string value, Oid type);

  std::vector<std::string> values_;
  std::vector<Oid> types_;
};

// A statement's result, its columns in binary form.
class Rows {
 public:
  explicit Rows(ResultPtr result) : result_(std::move(result)) {}

  int count() const { return PQntuples(result_.get()); }
  std::int64_t changed() const;
  bool committed() const;  // a COMMIT's answer: not ROLLBACK
  std::string text(int row, int column) const;
  std::int64_t int8(int row, int column) const;
  bool boolean(int row, int column) const;

 private:
  ResultPtr result_;
};

// One row of a result, as the rows' shared mapping reads it.
class ResultRow final : public RowValues {
 public:
  ResultRow(const Rows& rows, int row) : rows_(rows), row_(row) {}
  std::string text(int column) const override { return rows_.text(row_, column); }
  std::int64_t integer(int column) const override { return rows_.int8(row_, column); }
  bool boolean(int column) const override { return rows_.boolean(row_, column); }

 private:
  const Rows& rows_;
  int row_;
};

// Every row of a result, each mapped by `from` (store_rows.h).
template <class T>
vpnproto::Result<std::vector<T>> mappedRows(const Rows& rows,
                                            vpnproto::Result<T> (*from)(const RowValues&)) {
  std::vector<T> mapped;
  for (int row = 0; row < rows.count(); ++row) {
    vpnproto::Result<T> one = from(ResultRow(rows, row));
    if (!one) return std::unexpected(one.error());
    mapped.push_back(std::move(*one));
  }
  return mapped;
}

class PostgresConnection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // A call on the connection (all a store operation sends, from the lease
  // that lends it to the end of the lease) waits for the server's answers
  // until the call's deadline, `answerDeadline` after the call began, at
  // the most; then the connection is given up, so that a server that stops
  // answering holds a call no longer, however many round trips it makes.
  PostgresConnection(ConnectionPtr connection, std::chrono::milliseconds answerDeadline)
      : connection_(std::move(connection)), answerDeadline_(answerDeadline) {}
  PostgresConnection(const PostgresConnection&) = delete;
  PostgresConnection& operator=(const PostgresConnection&) = delete;

  // Begins a call that ends at `ends` (what is left of a deadline that
  // began before the connection was made, or `answerDeadline` from now).
  void beginCall(Deadline ends) { callEnds_ = ends; }
  Deadline deadline() const { return callEnds_; }

  PGconn* get() const { return connection_.get(); }
  // Whether the pool may lend it again: open, outside any transaction, and
  // not left halfway through a pipeline.
  bool reusable() const;
  // Whether the server has not ended it while it was idle.
  bool stillOpen() const;

  // Runs one parameterised statement, prepared on this connection the first
  // time its text is run.
  vpnproto::Result<Rows> run(std::string_view sql, const Params& params = Params());
  // Runs constant statements that take no parameters (a migration step).
  vpnproto::Status runScript(std::string_view sql);

  // The name of the statement prepared for the text; prepared now if it is
  // new to this connection.
  vpnproto::Result<std::string> prepared(std::string_view sql, const Params& params);
  void markBroken() { broken_ = true; }

  // The next result of what was sent, or none at the end of a statement's
  // results; waits no later than `deadline`.
  vpnproto::Result<ResultPtr> nextResult(Deadline deadline);
  // The one result of a statement sent, the nulls after it read.
  vpnproto::Result<ResultPtr> onlyResult(Deadline deadline);

 private:
  ConnectionPtr connection_;
  const std::chrono::milliseconds answerDeadline_;
  Deadline callEnds_ = std::chrono::steady_clock::now() + answerDeadline_;
  std::map<std::string, std::string, std::less<>> statements_;  // text -> name
  bool broken_ = false;
};

// Statements sent together and run in order, in one round trip and in one
// transaction: an error in one undoes them all. No lock a statement takes
// is held across a round trip.
class Pipeline {
 public:
  explicit Pipeline(PostgresConnection& connection) : connection_(connection) {}

  // A statement to send; its parameters are filled through the reference.
  Params& add(std::string sql);
  bool empty() const { return statements_.empty(); }
  // The statements added so far: the position the next one's result takes.
  std::size_t size() const { return statements_.size(); }
  // Sends them all and reads every result, in order.
  vpnproto::Result<std::vector<Rows>> run();

 private:
  PostgresConnection& connection_;
  std::vector<std::string> statements_;
  std::deque<Params> params_;
};

// Rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(PostgresConnection& connection) : connection_(connection) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  vpnproto::Status begin();
  // Takes a lock that the instances share until the transaction ends.
  vpnproto::Status lock(std::int64_t key);
  vpnproto::Status commit();

 private:
  PostgresConnection& connection_;
  bool begun_ = false;
  bool committed_ = false;
};

}  // namespace vpnservice
