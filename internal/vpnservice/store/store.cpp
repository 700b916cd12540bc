#include "internal/vpnservice/store/store.h"

#include <openssl/rand.h>

#include <array>
#include <limits>

#include "internal/vpnproto/utf8.h"
#include "internal/vpnservice/store/postgres_store.h"
#include "internal/vpnservice/store/sqlite_store.h"
#include "internal/vpnservice/store/store_values.h"

namespace vpnservice {

namespace {

constexpr std::size_t kRecordOverheadBytes = 64;

constexpr std::array<std::string_view, 4> kOutcomeNames = {"none", "admitted", "refused",
                                                           "throttled"};

constexpr std::array<std::string_view, 2> kSchemeNames = {"pbkdf2-sha256", "argon2id"};

constexpr std::array<std::string_view, 3> kEndCauseNames = {"ended", "revoked", "disabled"};

bool isNul(char32_t codePoint) { return codePoint == 0; }

// The value of an enumeration whose values are the positions of their names.
template <class Enum, std::size_t size>
std::optional<Enum> valueNamed(const std::array<std::string_view, size>& names,
                               std::string_view name) {
  for (std::size_t i = 0; i < size; ++i)
    if (names[i] == name) return static_cast<Enum>(i);
  return std::nullopt;
}

}  // namespace

std::int64_t toMicros(WallTime time) {
  return std::chrono::floor<std::chrono::microseconds>(time.time_since_epoch()).count();
}

WallTime fromMicros(std::int64_t micros) {
  return WallTime(
      std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(micros)));
}

FailureKeys failureKeys(std::string_view empNo, std::string_view sourcePrefix) {
  const std::string number(empNo);
  const std::string source(sourcePrefix);
  return {"pair:" + source + "\n" + number, "ip:" + source, "emp:" + number};
}

std::string_view outcomeName(Outcome outcome) {
  return kOutcomeNames.at(static_cast<std::size_t>(outcome));
}

std::optional<Outcome> outcomeNamed(std::string_view name) {
  return valueNamed<Outcome>(kOutcomeNames, name);
}

std::string_view passwordSchemeName(PasswordScheme scheme) {
  return kSchemeNames.at(static_cast<std::size_t>(scheme));
}

std::optional<PasswordScheme> passwordSchemeNamed(std::string_view name) {
  return valueNamed<PasswordScheme>(kSchemeNames, name);
}

std::string_view admissionEndCauseName(AdmissionEndCause cause) {
  return kEndCauseNames.at(static_cast<std::size_t>(cause));
}

std::optional<AdmissionEndCause> admissionEndCauseNamed(std::string_view name) {
  return valueNamed<AdmissionEndCause>(kEndCauseNames, name);
}

bool storableText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const vpnproto::Utf8Char c = vpnproto::decodeUtf8(text.substr(at));
    if (c.length == 0 || c.codePoint == 0) return false;
    at += c.length;
  }
  return true;
}

std::string recordText(std::string_view text, std::size_t maxBytes) {
  std::string clean = vpnproto::wellFormedUtf8(text, isNul);
  if (clean.size() <= maxBytes) return clean;
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
  clean.resize(end);
  return clean;
}

AccessRecord recordForStorage(const AccessRecord& record, const RecordLimits& limits) {
  AccessRecord stored = record;
  stored.time = fromMicros(toMicros(record.time));
  stored.sourceAddress = recordText(record.sourceAddress, kMaxRecordNoteBytes);
  stored.reason = recordText(record.reason, kMaxRecordNoteBytes);
  stored.empNo = recordText(record.empNo, kMaxRecordNoteBytes);
  vpnproto::Device& d = stored.device;
  for (std::string* field :
       {&d.OS, &d.Arch, &d.Hostname, &d.Username, &d.Name, &d.UID, &d.GID, &d.Uname})
    *field = recordText(*field, limits.maxFieldBytes);
  return stored;
}

std::size_t storedRecordBytes(const AccessRecord& record) {
  const vpnproto::Device& d = record.device;
  return kRecordOverheadBytes + 2 * kMaxRecordNoteBytes + record.sourceAddress.size() +
         d.OS.size() + d.Arch.size() + d.Hostname.size() + d.Username.size() + d.Name.size() +
         d.UID.size() + d.GID.size() + d.Uname.size();
}

std::int64_t clampedSize(std::size_t size) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(size < kMax ? size : kMax);
}

vpnproto::Status checkRecordFits(const AccessRecord& stored, const RecordLimits& limits) {
  const std::size_t bytes = storedRecordBytes(stored);
  if (bytes > limits.maxBytesPerSource || bytes > limits.maxBytesTotal)
    return vpnproto::Error{"a record of " + std::to_string(bytes) +
                           " bytes is larger than the records' bounds"};
  return std::nullopt;
}

AdmissionEnding disabledAdmissionsOf(std::string_view empNo) {
  return AdmissionEnding{AdmissionEndCause::kDisabled, std::nullopt, std::string(empNo),
                         WallTime{}};
}

WallTime latestAdmissionEnd(WallTime recordsAfter) { return recordsAfter + kLongestAdmission; }

vpnproto::Result<std::string> newChallengeKey() {
  std::string key(kChallengeKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
    return vpnproto::fail("no randomness for the challenge key");
  return key;
}

vpnproto::Result<std::int64_t> Store::addRecord(const AccessRecord& record,
                                                const RecordLimits& limits) {
  const AccessRecord* one[] = {&record};
  std::vector<RecordKept> kept = addRecords(one, limits);
  if (kept.empty()) return vpnproto::fail("the record was not stored");
  if (!kept.front()) return std::unexpected(kept.front().error());
  if (!*kept.front()) return vpnproto::fail(std::string(kRecordNotKept));
  return **kept.front();
}

vpnproto::Result<std::unique_ptr<Store>> openStore(const std::string& database,
                                                   const StoreSettings& settings, StoreUse use) {
  if (database.starts_with("postgresql://") || database.starts_with("postgres://")) {
    auto store = PostgresStore::open(database, settings, use);
    if (!store) return std::unexpected(store.error());
    return std::unique_ptr<Store>(std::move(*store));
  }
  auto store = SqliteStore::open(database, settings, use);
  if (!store) return std::unexpected(store.error());
  return std::unique_ptr<Store>(std::move(*store));
}

}  // namespace vpnservice
