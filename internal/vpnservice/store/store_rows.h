// What the SQLite and the PostgreSQL store share about their rows: the
// columns they read and write, the checks a value passes before it is
// written, and how a row read back becomes an account or a record. A
// dialect's row is seen through RowValues, so the mapping is written once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

// The columns of a row read back, by position.
class RowValues {
 public:
  virtual ~RowValues() = default;
  virtual std::string text(int column) const = 0;
  virtual std::int64_t integer(int column) const = 0;
  virtual bool boolean(int column) const = 0;
};

// "SELECT <columns> FROM <rest>": the reads of the mappings below.
std::string selectFrom(std::string_view columns, std::string_view rest);

// The columns accountFrom reads, in its order.
inline constexpr std::string_view kAccountColumns =
    "emp_no, name, department, password_hash, disabled";
StoredAccount accountFrom(const RowValues& row);

// The columns recordFrom reads, in its order.
inline constexpr std::string_view kRecordColumns =
    "id, time_us, source_address, os, arch, hostname, username, name, uid, gid, uname, outcome, "
    "reason, emp_no";
vpnproto::Result<AccessRecord> recordFrom(const RowValues& row);

// The columns a new record is written to: its time, its source prefix, the
// bytes it counts against its bounds, then the texts of recordTexts in
// their order.
inline constexpr std::string_view kRecordInsertColumns =
    "time_us, source_prefix, bytes, source_address, os, arch, hostname, username, name, uid, gid, "
    "uname, outcome, reason, emp_no";
inline constexpr std::size_t kRecordTextColumns = 12;
std::array<std::string_view, kRecordTextColumns> recordTexts(const AccessRecord& stored);

// The columns admissionFrom reads, in its order.
inline constexpr std::string_view kAdmissionColumns =
    "address, emp_no, since_us, end_us, ended, change";
vpnproto::Result<StoredAdmission> admissionFrom(const RowValues& row);

// Whether a reader that last saw the counter at `since` can no longer be
// told what changed (AdmissionChanges::readAll): the sweeper deleted a
// change after it, or the counter is behind it.
bool admissionChangesLost(const AdmissionCounter& counter, std::int64_t since);
// The answer to a read of changes, from the counter's newest value read
// first and the rows read after it, at most `most` + 1 of them (more than
// `most`: read all instead). A row read after the counter may be newer
// than it: the next read goes on from the newest of both.
AdmissionChanges admissionChangesRead(std::int64_t newest, std::vector<StoredAdmission> rows,
                                      std::size_t most);
// How many rows a read of at most `most` asks for: one more, to tell that
// there were more.
std::int64_t rowsToRead(std::size_t most);

// Why an account cannot be written as it is, or none.
vpnproto::Status checkAccountText(const StoredAccount& account);
vpnproto::Status checkAccountText(std::string_view field);
// Why a session cannot be written as it is, or none.
vpnproto::Status checkSessionText(const Session& session);
// The error for an employee number that names no account.
vpnproto::Error noAccount(std::string_view empNo);
vpnproto::Error accountExists(std::string_view empNo);

// A login check's counter, and where what it held before the check goes.
struct CountedFailure {
  const std::string* key;
  Failures* before;
};
// The three counters beginCheck counts, in the order of their keys. Each
// writer of several counters changes them in that order, so two never wait
// for each other in a circle.
std::vector<CountedFailure> failuresToCount(const FailureKeys& keys, CheckStart& start);
// What a counter held before a check counted its failure in it, from the
// count before and the last failure's date before (in microseconds).
Failures failuresBefore(std::int64_t count, std::int64_t lastMicros);

// One of endCheck's changes to a counter: one failure taken back and the
// last then dated `last`, or, without it, the counter forgotten.
struct FailureChange {
  std::string_view key;
  std::optional<WallTime> last;
};
// endCheck's changes to counters in the order of their keys, as
// failuresToCount.
std::vector<FailureChange> failureChanges(const CheckEnd& end);

// The challenge key as read back, or why it cannot be used.
vpnproto::Status checkChallengeKey(std::string& key);

}  // namespace vpnservice
