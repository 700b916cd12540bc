// Store holds the access service's state that must outlive one process and
// that several instances behind one endpoint share: the accounts, the
// challenges that have been used, the throttling counters, the sign-in
// sessions of the records page, the access records and the admissions.
//
// Two implementations stand behind it: SQLite, one file on the machine (the
// default), and PostgreSQL, for a fleet of instances. Both pass the same
// table of tests. Every operation is safe to call from several threads at
// once, and is atomic: two instances that use one challenge at the same
// moment get one true and one false.
//
// Times are wall-clock times (they are shown to people and compared across
// instances), kept to the microsecond. Nothing here keeps a password:
// accounts hold the stored form of password_hash.h, sessions the SHA-256 of
// their token.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/ip_address.h"
#include "internal/common/wakeup.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnproto/records.h"
#include "internal/vpnservice/admission.h"
#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/settings.h"

namespace vpnservice {

// The schemes a stored password hash is in (password_hash.h), by the words
// that begin them and that the store, the listing and the metrics use:
// "pbkdf2-sha256", "argon2id".
enum class PasswordScheme { kPbkdf2Sha256, kArgon2id };
std::string_view passwordSchemeName(PasswordScheme scheme);
std::optional<PasswordScheme> passwordSchemeNamed(std::string_view name);

struct StoredAccount {
  std::string empNo;
  std::string name;
  std::string department;
  std::string passwordHash;  // the stored form of password_hash.h
  bool disabled = false;
  friend bool operator==(const StoredAccount&, const StoredAccount&) = default;
};

// What became of the access a "hello" began.
enum class Outcome {
  kNoLogin,    // no login used its challenge (yet)
  kAdmitted,   // the login succeeded
  kRefused,    // the login was refused; reason says why
  kThrottled,  // the login was refused unheard: too many failures
};

// One access: the "hello" and the login that used its challenge. A login
// whose challenge leads to no record (forged, expired, used) is a record of
// its own, with an empty device.
// "none", "admitted", "refused", "throttled": the words the records table
// holds and the views show, so that a person reading either sees what each
// record's outcome means.
std::string_view outcomeName(Outcome outcome);
std::optional<Outcome> outcomeNamed(std::string_view name);

struct AccessRecord {
  std::int64_t id = 0;  // given by the store
  WallTime time;        // when the "hello" (or the lone login) arrived
  std::string sourceAddress;
  vpnproto::Device device;  // each field already cut to RecordLimits::maxFieldBytes
  Outcome outcome = Outcome::kNoLogin;
  std::string reason;  // for kRefused and kThrottled
  std::string empNo;   // the employee number the login claimed
  friend bool operator==(const AccessRecord&, const AccessRecord&) = default;
};

// What one record counts against its bounds: its texts plus a fixed 64
// bytes, with room for a full reason and employee number whatever they hold,
// so that setting the outcome later never grows the records past a bound.
std::size_t storedRecordBytes(const AccessRecord& record);

// What became of one record handed to addRecords: its id; none when its
// source prefix's share of the bounds could not hold it, so that it was not
// kept (the store worked, and the service answers busy); or the store's
// error.
using RecordKept = vpnproto::Result<std::optional<std::int64_t>>;
// What a record not kept is told, in a log line too: it names no source,
// since the log never shows an address.
inline constexpr std::string_view kRecordNotKept =
    "the record was not kept: its source's share of the records' bounds cannot hold it";

// Failed logins counted against one key: "pair:<prefix>\n<number>",
// "ip:<prefix>" or "emp:<number>" (FailureKeys).
struct Failures {
  int count = 0;
  WallTime last;
  friend bool operator==(const Failures&, const Failures&) = default;
};

struct Session {
  std::string empNo;
  WallTime expires;
  friend bool operator==(const Session&, const Session&) = default;
};

// The failure counters of one login check (login_check.h says what each
// one rules): the employee number from the source's prefix, the source's
// prefix for every number, and the number from every source.
struct FailureKeys {
  std::string numberFromSource;  // "pair:<prefix>\n<number>"
  std::string source;            // "ip:<prefix>"
  std::string number;            // "emp:<number>"
};
FailureKeys failureKeys(std::string_view empNo, std::string_view sourcePrefix);

// What a login check finds before hashing: the account, and the counters as
// they were before the check's own failure was counted.
struct CheckStart {
  std::optional<StoredAccount> account;
  PasswordScheme newHashes = PasswordScheme::kPbkdf2Sha256;  // passwordScheme() then
  Failures numberFromSource;
  Failures source;
  Failures number;
};

// One failure taken back from a counter, whose last failure is then dated
// `last` (the counter goes when none is left).
struct FailureTakenBack {
  std::string key;
  WallTime last;
};

// --- admissions (admission.h): one row per address, its employee, since
// when and until when. Every grant, renewal and early end gives its row the
// next value of one counter of the whole store, committed in that order, so
// that a reader that keeps a copy (the check's table of each instance, the
// gate) reads everything once and then only what changed since the counter
// it last saw. An admission ended early stays, marked with why, until its
// end, so that such readers see ends as well as grants; the sweeper deletes
// every admission once its end has passed.

// The schema step that made the admissions' tables: a reader of them that
// does not migrate (the gate) needs a store that has taken it.
inline constexpr std::int64_t kAdmissionsSchemaStep = 6;

// Why an admission ended before its end. "ended", "revoked", "disabled":
// the words the store keeps and the metrics and listings show.
enum class AdmissionEndCause {
  kEnded,     // by its employee, on the records page
  kRevoked,   // by an administrator (gatepass-service revoke)
  kDisabled,  // its account was disabled or removed
};
std::string_view admissionEndCauseName(AdmissionEndCause cause);
std::optional<AdmissionEndCause> admissionEndCauseNamed(std::string_view name);

struct StoredAdmission {
  Admission admission;  // the exact address, the employee, the end
  // When this employee's admission of the address began: renewals by the
  // same employee keep it; a login by another employee, or one after the
  // admission ended, begins it anew.
  WallTime since;
  std::optional<AdmissionEndCause> ended;  // ended early, and why
  std::int64_t change = 0;                 // the counter's value at its last grant, renewal or end
  friend bool operator==(const StoredAdmission&, const StoredAdmission&) = default;
};

// The change counter: its newest value, and the newest change of a row the
// sweeper has deleted. A reader that saw the counter at N and has not read
// since cannot learn what changed from what is left when N < swept.
struct AdmissionCounter {
  std::int64_t newest = 0;
  std::int64_t swept = 0;
  friend bool operator==(const AdmissionCounter&, const AdmissionCounter&) = default;
};

// Every live admission at once (liveAdmissions), and the counter as it was
// read just before them: the changes after `counter` are the next read's.
struct LiveAdmissions {
  // At most the `most` asked for: those that end last.
  std::vector<StoredAdmission> admissions;
  std::int64_t counter = 0;
  // How many were live in all, when more than `most` were (else the size).
  std::size_t live = 0;
};

// The rows changed after a counter value (admissionChangesSince), each as
// it is now, in the order of their changes, and the counter to read after
// next time; or, when the reader can no longer be told what changed (the
// sweeper deleted changes after it, the counter is behind it, as in a store
// restored from a copy, or more than `most` rows changed), readAll, and no rows.
struct AdmissionChanges {
  std::vector<StoredAdmission> rows;
  std::int64_t counter = 0;
  bool readAll = false;
};

// The admission a successful access login grants, or renews: the address
// from `now` until `end`, for the account's employee number, unless the
// account is disabled or gone when the check ends.
struct AdmissionGrant {
  common::IpAddress address;
  std::string empNo;
  WallTime now;
  WallTime end;
};

// The admissions an early end applies to: an address's, an employee's, or
// with both, that employee's admission of that address only (the records
// page, where an employee ends their own). Admissions already ended, or
// past their end at `now`, are left as they are.
struct AdmissionEnding {
  AdmissionEndCause cause = AdmissionEndCause::kRevoked;
  std::optional<common::IpAddress> address;
  std::optional<std::string> empNo;
  WallTime now;
};

// What wakes a reader that follows the admissions: PostgreSQL's
// notification of a change, on a connection of the watch's own; SQLite's
// next time to look (StoreSettings::admissionPollInterval). Used by one
// thread.
class AdmissionWatch {
 public:
  virtual ~AdmissionWatch() = default;
  // Waits until the admissions may have changed (true), `wait` has passed or
  // `interrupt` is notified (false). An error: the watch is broken (its
  // connection lost, and changes with it); make a new one, then read all.
  virtual vpnproto::Result<bool> wait(std::chrono::milliseconds wait,
                                      const common::Wakeup& interrupt) = 0;
};

// What a judged login check changes, in one transaction.
struct CheckEnd {
  std::vector<FailureTakenBack> takeBack;
  std::vector<std::string> clear;  // counters forgotten
  // The record that takes the login's outcome, if any: only a record that
  // has none yet takes it.
  std::optional<std::int64_t> recordId;
  Outcome outcome = Outcome::kNoLogin;
  std::string reason;
  std::string empNo;
  // An admitted password's new hash in `scheme`, which replaces the
  // account's only while it still has the hash that was checked and the
  // store still writes new hashes in `scheme`: a password an administrator
  // set meanwhile, or a switch back, wins.
  struct Rehash {
    std::string empNo;
    std::string checked;
    std::string replacement;
    PasswordScheme scheme = PasswordScheme::kArgon2id;
  };
  std::optional<Rehash> rehash;
  // The admission of an admitted access login. When the account is no
  // longer enabled (disabled or removed since the check began), none is
  // granted and the record, which took kAdmitted, is refused as disabled.
  std::optional<AdmissionGrant> grant;
};

// What endCheck did beyond its counters.
struct CheckEnded {
  bool recordMarked = true;  // the record took the outcome (true when none is named)
  bool rehashed = false;     // the rehash was written
  // The admission granted or renewed, as stored; none when a grant was asked
  // for and the account was no longer enabled.
  std::optional<StoredAdmission> granted;
};

class Store {
 public:
  virtual ~Store() = default;

  // Creates the schema or brings it to the newest version; safe to run again
  // and from several instances at once.
  virtual vpnproto::Status migrate() = 0;
  // The newest schema step the store has taken, 0 for none (schema_migration.h).
  virtual vpnproto::Result<std::int64_t> schemaVersion() = 0;

  // --- accounts
  virtual vpnproto::Result<std::optional<StoredAccount>> findAccount(std::string_view empNo) = 0;
  virtual vpnproto::Result<std::vector<StoredAccount>> listAccounts() = 0;
  // Fails when the number is taken.
  virtual vpnproto::Status addAccount(const StoredAccount& account) = 0;
  // Fails when there is no such account. Ends the account's sessions, and
  // its admissions (as disabled).
  virtual vpnproto::Status removeAccount(std::string_view empNo) = 0;
  // Change one field of an account and nothing else, so that two
  // administrators changing one account at once both have their way. Fail
  // when there is no such account. A new password hash, or disabling, ends
  // the account's sessions; disabling ends its admissions too, in the same
  // transaction.
  virtual vpnproto::Status setPasswordHash(std::string_view empNo,
                                           std::string_view passwordHash) = 0;
  virtual vpnproto::Status setDisabled(std::string_view empNo, bool disabled) = 0;

  // --- the scheme new password hashes are written in, one for the whole
  // store, so every instance of a fleet follows it at once. A store made
  // by this version starts with Argon2id: no earlier program runs on its
  // schema. A store upgraded from an earlier version keeps PBKDF2, which an
  // instance of an earlier version still running on it can check, until an
  // administrator switches once none is left.
  virtual vpnproto::Result<PasswordScheme> passwordScheme() = 0;
  virtual vpnproto::Status setPasswordScheme(PasswordScheme scheme) = 0;

  // --- challenges
  // The secret that authenticates challenges: 32 random bytes made the first
  // time it is asked for, then the same for every instance of the store.
  virtual vpnproto::Result<std::string> challengeKey() = 0;
  // Marks the challenge (its identifier) used. True the first time, false
  // ever after, until it is forgotten some time after `expires`.
  virtual vpnproto::Result<bool> useChallenge(std::string_view id, WallTime expires) = 0;

  // --- login checks, each step one transaction (login_check.h)
  // Reads the account and the three counters, then counts one failure at
  // `now` in each: a check counts as failed until it is taken back, so
  // checks running at once all see each other's failures.
  virtual vpnproto::Result<CheckStart> beginCheck(std::string_view empNo, const FailureKeys& keys,
                                                  WallTime now) = 0;
  // Takes failures back, forgets counters, sets the record's outcome, writes
  // the rehash and grants the admission. Naming a record without an outcome
  // for it is an error.
  virtual vpnproto::Result<CheckEnded> endCheck(const CheckEnd& end) = 0;
  // Forgets every counter of the employee number (from every source), or of
  // the source prefix (for every number); how many went.
  virtual vpnproto::Result<std::int64_t> clearFailuresOfNumber(std::string_view empNo) = 0;
  virtual vpnproto::Result<std::int64_t> clearFailuresOfSource(std::string_view sourcePrefix) = 0;

  // --- records page sessions, by the SHA-256 of their token
  virtual vpnproto::Status addSession(std::string_view tokenHash, const Session& session) = 0;
  virtual vpnproto::Result<std::optional<Session>> findSession(std::string_view tokenHash) = 0;
  virtual vpnproto::Status removeSession(std::string_view tokenHash) = 0;

  // --- records
  // Keeps the records in one transaction and returns what became of each,
  // in order; their texts are cut as said above, and a record that alone
  // passes a bound is refused (an error). Bounds count by source prefix:
  // when the prefix's records or all records would pass their bound, that
  // prefix's own oldest records go, its new one last, which then is not
  // kept (record_bounds.h); so no prefix can push out another's records.
  // Many records come in batches (record_batcher.h).
  virtual std::vector<RecordKept> addRecords(std::span<const AccessRecord* const> records,
                                             const RecordLimits& limits) = 0;
  // The same for one record, for callers that have nothing else to do
  // with a record that is not kept: that is an error here too.
  vpnproto::Result<std::int64_t> addRecord(const AccessRecord& record, const RecordLimits& limits);
  // Records since the time, oldest first; all of them, or one employee's.
  virtual vpnproto::Result<std::vector<AccessRecord>> recordsSince(WallTime since) = 0;
  virtual vpnproto::Result<std::vector<AccessRecord>> recordsOf(std::string_view empNo,
                                                                WallTime since) = 0;

  // --- admissions (each write one transaction that takes the next counter value)
  // Every admission live at `now` (not ended, its end after now), at most
  // `most` of them: those that end last.
  virtual vpnproto::Result<LiveAdmissions> liveAdmissions(WallTime now, std::size_t most) = 0;
  // The employee's live admissions, oldest first.
  virtual vpnproto::Result<std::vector<StoredAdmission>> admissionsOf(std::string_view empNo,
                                                                      WallTime now) = 0;
  // One row, read through an index: cheap enough to ask every second.
  virtual vpnproto::Result<AdmissionCounter> admissionCounter() = 0;
  // The rows whose last change came after `since`, at most `most` of them.
  virtual vpnproto::Result<AdmissionChanges> admissionChangesSince(std::int64_t since,
                                                                   std::size_t most) = 0;
  // Ends the admissions the ending names early, for its cause; how many.
  virtual vpnproto::Result<std::int64_t> endAdmissions(const AdmissionEnding& ending) = 0;
  // A watch for one reader (AdmissionWatch); PostgreSQL connects it here.
  virtual vpnproto::Result<std::unique_ptr<AdmissionWatch>> watchAdmissions() = 0;

  // Deletes what is past keeping: records and failure counters whose last
  // failure is from before `recordsBefore`, records dated after
  // `recordsAfter` (the clock was stepped back after they were written),
  // challenges and sessions that ran out before `now`, and admissions whose
  // end is not after `now` or is more than kLongestAdmission after
  // `recordsAfter`.
  virtual vpnproto::Status expire(WallTime recordsBefore, WallTime recordsAfter, WallTime now) = 0;

  // The number of records kept, as the totals that the records' bounds
  // are kept by count them, so that asking costs one row however many are
  // kept: the health check and the metrics call it every few seconds. Read
  // under the write lock every hello's record needs (SQLite), so that a
  // writer holding the store shows here too.
  virtual vpnproto::Result<std::int64_t> countRecords() = 0;
};

// What a store is opened for: the running service; an administrator's
// command, whose every change is on the disk before the command says it is
// done (SQLite syncs each commit in full then; PostgreSQL always does); or a
// reader that changes nothing (the gate): SQLite opens an existing file
// read-only and never creates one, PostgreSQL's sessions are read-only, so
// that a role granted SELECT alone is enough.
enum class StoreUse { kService, kAdministration, kReading };

// Opens the store a --database value names: "postgresql://…" or
// "postgres://…" for PostgreSQL, anything else is the path of a SQLite file
// (created 0600 when missing), each with its part of the settings. Does not
// migrate.
vpnproto::Result<std::unique_ptr<Store>> openStore(const std::string& database,
                                                   const StoreSettings& settings,
                                                   StoreUse use = StoreUse::kService);

}  // namespace vpnservice
