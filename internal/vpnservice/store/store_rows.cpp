#include "internal/vpnservice/store/store_rows.h"

#include <algorithm>
#include <limits>

#include "internal/common/secret.h"
#include "internal/vpnservice/store/store_values.h"

namespace vpnservice {

std::string selectFrom(std::string_view columns, std::string_view rest) {
  return "SELECT " + std::string(columns) + " FROM " + std::string(rest);
}

StoredAccount accountFrom(const RowValues& row) {
  return StoredAccount{row.text(0), row.text(1), row.text(2), row.text(3), row.boolean(4)};
}

vpnproto::Result<AccessRecord> recordFrom(const RowValues& row) {
  AccessRecord record;
  record.id = row.integer(0);
  record.time = fromMicros(row.integer(1));
  record.sourceAddress = row.text(2);
  record.device = vpnproto::Device{row.text(3), row.text(4), row.text(5), row.text(6),
                                   row.text(7), row.text(8), row.text(9), row.text(10)};
  const std::optional<Outcome> outcome = outcomeNamed(row.text(11));
  if (!outcome) return vpnproto::fail("record " + std::to_string(record.id) + ": unknown outcome");
  record.outcome = *outcome;
  record.reason = row.text(12);
  record.empNo = row.text(13);
  return record;
}

vpnproto::Result<StoredAdmission> admissionFrom(const RowValues& row) {
  const std::string address = row.text(0);
  const std::optional<common::IpAddress> parsed = common::parseIpAddress(address);
  if (!parsed) return vpnproto::fail("the admission of " + address + " names no IP address");
  StoredAdmission admission;
  admission.admission = {*parsed, row.text(1), fromMicros(row.integer(3))};
  admission.since = fromMicros(row.integer(2));
  const std::string ended = row.text(4);
  if (!ended.empty()) {
    admission.ended = admissionEndCauseNamed(ended);
    if (!admission.ended) return vpnproto::fail("the admission of " + address + ": unknown end");
  }
  admission.change = row.integer(5);
  return admission;
}

bool admissionChangesLost(const AdmissionCounter& counter, std::int64_t since) {
  return since < counter.swept || since > counter.newest;
}

AdmissionChanges admissionChangesRead(std::int64_t newest, std::vector<StoredAdmission> rows,
                                      std::size_t most) {
  AdmissionChanges changes;
  if (rows.size() > most) {
    changes.counter = newest;
    changes.readAll = true;
    return changes;
  }
  changes.counter = rows.empty() ? newest : std::max(newest, rows.back().change);
  changes.rows = std::move(rows);
  return changes;
}

std::int64_t rowsToRead(std::size_t most) {
  return clampedSize(most < std::numeric_limits<std::size_t>::max() ? most + 1 : most);
}

std::array<std::string_view, kRecordTextColumns> recordTexts(const AccessRecord& stored) {
  const vpnproto::Device& d = stored.device;
  return {stored.sourceAddress,
          d.OS,
          d.Arch,
          d.Hostname,
          d.Username,
          d.Name,
          d.UID,
          d.GID,
          d.Uname,
          outcomeName(stored.outcome),
          stored.reason,
          stored.empNo};
}

std::vector<CountedFailure> failuresToCount(const FailureKeys& keys, CheckStart& start) {
  std::vector<CountedFailure> counted = {{&keys.numberFromSource, &start.numberFromSource},
                                         {&keys.source, &start.source},
                                         {&keys.number, &start.number}};
  std::ranges::sort(counted, {},
                    [](const CountedFailure& c) -> const std::string& { return *c.key; });
  return counted;
}

Failures failuresBefore(std::int64_t count, std::int64_t lastMicros) {
  if (count <= 0) return Failures{};
  return Failures{static_cast<int>(count), fromMicros(lastMicros)};
}

std::vector<FailureChange> failureChanges(const CheckEnd& end) {
  std::vector<FailureChange> changes;
  for (const FailureTakenBack& back : end.takeBack) changes.push_back({back.key, back.last});
  for (const std::string& key : end.clear) changes.push_back({key, std::nullopt});
  std::ranges::stable_sort(changes, {}, &FailureChange::key);
  return changes;
}

vpnproto::Status checkAccountText(const StoredAccount& account) {
  for (const std::string* field :
       {&account.empNo, &account.name, &account.department, &account.passwordHash})
    if (vpnproto::Status status = checkAccountText(*field)) return status;
  return std::nullopt;
}

vpnproto::Status checkAccountText(std::string_view field) {
  if (!storableText(field))
    return vpnproto::Error{"an account's fields must be UTF-8 text without NUL"};
  return std::nullopt;
}

vpnproto::Status checkSessionText(const Session& session) {
  if (!storableText(session.empNo))
    return vpnproto::Error{"a session's employee number must be UTF-8 text without NUL"};
  return std::nullopt;
}

vpnproto::Error noAccount(std::string_view empNo) {
  return vpnproto::Error{"no account with employee number " +
                         recordText(empNo, kMaxRecordNoteBytes)};
}

vpnproto::Error accountExists(std::string_view empNo) {
  return vpnproto::Error{"an account with employee number " + std::string(empNo) + " exists"};
}

vpnproto::Status checkChallengeKey(std::string& key) {
  if (key.size() == kChallengeKeyBytes) return std::nullopt;
  common::wipe(key);
  key.clear();
  return vpnproto::Error{"the stored challenge key is not " + std::to_string(kChallengeKeyBytes) +
                         " bytes"};
}

}  // namespace vpnservice
