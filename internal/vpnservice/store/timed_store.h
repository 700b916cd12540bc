// TimedStore is a Store that passes every call on to another, which it owns,
// and tells an observer how long each took, by the call's name ("addRecords", …), whether
// it succeeded or not: the service's metrics show the store's latency from
// it. It adds no behaviour of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>

#include "internal/vpnservice/store/store.h"

namespace vpnservice {

using StoreCallObserver =
    std::function<void(std::string_view call, std::chrono::steady_clock::duration took)>;

class TimedStore : public Store {
 public:
  // The store must not be null, since store_ is bound by dereferencing owned_ here. The observer
  // must hold a callable: an empty std::function would throw std::bad_function_call, and only
  // after the wrapped store had done its work.
  TimedStore(std::unique_ptr<Store> store, StoreCallObserver observer)
      : owned_(std::move(store)), store_(*owned_), observer_(std::move(observer)) {}

  vpnproto::Status migrate() override {
    return timed("migrate", [&] { return store_.migrate(); });
  }
  vpnproto::Result<std::int64_t> schemaVersion() override {
    return timed("schemaVersion", [&] { return store_.schemaVersion(); });
  }
  vpnproto::Result<std::optional<StoredAccount>> findAccount(std::string_view empNo) override {
    return timed("findAccount", [&] { return store_.findAccount(empNo); });
  }
  vpnproto::Result<std::vector<StoredAccount>> listAccounts() override {
    return timed("listAccounts", [&] { return store_.listAccounts(); });
  }
  vpnproto::Status addAccount(const StoredAccount& account) override {
    return timed("addAccount", [&] { return store_.addAccount(account); });
  }
  vpnproto::Status removeAccount(std::string_view empNo) override {
    return timed("removeAccount", [&] { return store_.removeAccount(empNo); });
  }
  vpnproto::Status setPasswordHash(std::string_view empNo, std::string_view passwordHash) override {
    return timed("setPasswordHash", [&] { return store_.setPasswordHash(empNo, passwordHash); });
  }
  vpnproto::Status setDisabled(std::string_view empNo, bool disabled) override {
    return timed("setDisabled", [&] { return store_.setDisabled(empNo, disabled); });
  }
  vpnproto::Result<PasswordScheme> passwordScheme() override {
    return timed("passwordScheme", [&] { return store_.passwordScheme(); });
  }
  vpnproto::Status setPasswordScheme(PasswordScheme scheme) override {
    return timed("setPasswordScheme", [&] { return store_.setPasswordScheme(scheme); });
  }
  vpnproto::Result<std::string> challengeKey() override {
    return timed("challengeKey", [&] { return store_.challengeKey(); });
  }
  vpnproto::Result<bool> useChallenge(std::string_view id, WallTime expires) override {
    return timed("useChallenge", [&] { return store_.useChallenge(id, expires); });
  }
  vpnproto::Result<CheckStart> beginCheck(std::string_view empNo, const FailureKeys& keys,
                                          WallTime now) override {
    return timed("beginCheck", [&] { return store_.beginCheck(empNo, keys, now); });
  }
  vpnproto::Result<CheckEnded> endCheck(const CheckEnd& end) override {
    return timed("endCheck", [&] { return store_.endCheck(end); });
  }
  vpnproto::Result<std::int64_t> clearFailuresOfNumber(std::string_view empNo) override {
    return timed("clearFailuresOfNumber", [&] { return store_.clearFailuresOfNumber(empNo); });
  }
  vpnproto::Result<std::int64_t> clearFailuresOfSource(std::string_view sourcePrefix) override {
    return timed("clearFailuresOfSource",
                 [&] { return store_.clearFailuresOfSource(sourcePrefix); });
  }
  vpnproto::Status addSession(std::string_view tokenHash, const Session& session) override {
    return timed("addSession", [&] { return store_.addSession(tokenHash, session); });
  }
  vpnproto::Result<std::optional<Session>> findSession(std::string_view tokenHash) override {
    return timed("findSession", [&] { return store_.findSession(tokenHash); });
  }
  vpnproto::Status removeSession(std::string_view tokenHash) override {
    return timed("removeSession", [&] { return store_.removeSession(tokenHash); });
  }
  std::vector<RecordKept> addRecords(std::span<const AccessRecord* const> records,
                                     const RecordLimits& limits) override {
    return timed("addRecords", [&] { return store_.addRecords(records, limits); });
  }
  vpnproto::Result<std::vector<AccessRecord>> recordsSince(WallTime since) override {
    return timed("recordsSince", [&] { return store_.recordsSince(since); });
  }
  vpnproto::Result<std::vector<AccessRecord>> recordsOf(std::string_view empNo,
                                                        WallTime since) override {
    return timed("recordsOf", [&] { return store_.recordsOf(empNo, since); });
  }
  vpnproto::Result<LiveAdmissions> liveAdmissions(WallTime now, std::size_t most) override {
    return timed("liveAdmissions", [&] { return store_.liveAdmissions(now, most); });
  }
  vpnproto::Result<std::vector<StoredAdmission>> admissionsOf(std::string_view empNo,
                                                              WallTime now) override {
    return timed("admissionsOf", [&] { return store_.admissionsOf(empNo, now); });
  }
  vpnproto::Result<AdmissionCounter> admissionCounter() override {
    return timed("admissionCounter", [&] { return store_.admissionCounter(); });
  }
  vpnproto::Result<AdmissionChanges> admissionChangesSince(std::int64_t since,
                                                           std::size_t most) override {
    return timed("admissionChangesSince",
                 [&] { return store_.admissionChangesSince(since, most); });
  }
  vpnproto::Result<std::int64_t> endAdmissions(const AdmissionEnding& ending) override {
    return timed("endAdmissions", [&] { return store_.endAdmissions(ending); });
  }
  vpnproto::Result<std::unique_ptr<AdmissionWatch>> watchAdmissions() override {
    return timed("watchAdmissions", [&] { return store_.watchAdmissions(); });
  }
  vpnproto::Status expire(WallTime recordsBefore, WallTime recordsAfter, WallTime now) override {
    return timed("expire", [&] { return store_.expire(recordsBefore, recordsAfter, now); });
  }
  vpnproto::Result<std::int64_t> countRecords() override {
    return timed("countRecords", [&] { return store_.countRecords(); });
  }

 private:
  // The return type is taken from the lambda, so one template serves Status, Result and the vector
  // of addRecords. It must not be void, because the result is held while the observer runs.
  template <class Call>
  std::invoke_result_t<Call> timed(std::string_view name, Call call) {
    // The steady clock never runs backwards, so a change to the system time cannot make a duration
    // negative.
    const auto started = std::chrono::steady_clock::now();
    auto result = call();
    // Runs on the caller's thread before the result goes back: 3 ms in the store and 2 ms in the
    // observer are reported as 3 ms but cost the caller 5. If call() throws, this line is skipped.
    // No lock is held here, so calls from several threads can run the observer at once.
    observer_(name, std::chrono::steady_clock::now() - started);
    return result;
  }

  // Must stay declared before store_: members are initialised in declaration order, and store_ is
  // bound through this pointer. Being const, it cannot be reset, so the reference holds as long as
  // the object lives.
  const std::unique_ptr<Store> owned_;
  Store& store_;
  const StoreCallObserver observer_;
};

}  // namespace vpnservice
