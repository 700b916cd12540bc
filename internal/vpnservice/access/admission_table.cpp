#include "internal/vpnservice/access/admission_table.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace vpnservice {

std::size_t AdmissionTable::KeyHash::operator()(const Key& key) const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

AdmissionTable::Key AdmissionTable::keyOf(const common::IpAddress& address) {
  Key key{};
  key[0] = address.v4 ? 4 : 6;
  std::copy(address.bytes.begin(), address.bytes.end(), key.begin() + 1);
  return key;
}

AdmissionTable::AdmissionTable(std::size_t maxKept, Clock clock)
    : maxKept_(maxKept), clock_(std::move(clock)) {}

std::optional<Admission> AdmissionTable::find(const common::IpAddress& address) const {
  const WallTime now = clock_();
  std::shared_lock lock(mutex_);
  const auto found = entries_.find(keyOf(address));
  if (found == entries_.end() || found->second.admission.end <= now) return std::nullopt;
  return found->second.admission;
}

void AdmissionTable::replace(const LiveAdmissions& all) {
  std::unique_lock lock(mutex_);
  // Grants of this instance's noted while the read went on are newer than it.
  std::vector<std::pair<Admission, std::int64_t>> newer;
  for (const auto& [key, entry] : entries_)
    if (entry.change > all.counter) newer.emplace_back(entry.admission, entry.change);
  entries_.clear();
  byEnd_.clear();
  for (const StoredAdmission& row : all.admissions) put(row.admission, row.change);
  for (const auto& [admission, change] : newer) put(admission, change);
  counts_.dropped += all.live - std::min(all.live, all.admissions.size());
  counter_ = all.counter;
}

void AdmissionTable::apply(const AdmissionChanges& changes) {
  const WallTime now = clock_();
  std::unique_lock lock(mutex_);
  for (const StoredAdmission& row : changes.rows) {
    // A grant of this instance's, noted while the changes were read, is
    // newer than what they say of its address.
    const auto held = entries_.find(keyOf(row.admission.address));
    if (held != entries_.end() && held->second.change >= row.change) continue;
    if (row.ended) {
      remove(row.admission.address, &counts_.ended[static_cast<std::size_t>(*row.ended)]);
    } else if (row.admission.end <= now) {
      remove(row.admission.address, &counts_.lapsed);
    } else {
      put(row.admission, row.change);
    }
  }
  counter_ = std::max(counter_, changes.counter);
}

void AdmissionTable::noteGranted(const StoredAdmission& granted) {
  std::unique_lock lock(mutex_);
  ++counts_.granted;
  if (granted.change <= counter_) return;
  const auto found = entries_.find(keyOf(granted.admission.address));
  if (found != entries_.end() && found->second.change >= granted.change) return;
  put(granted.admission, granted.change);
}

void AdmissionTable::dropLapsed() {
  const WallTime now = clock_();
  std::unique_lock lock(mutex_);
  while (!byEnd_.empty() && byEnd_.begin()->first <= now) {
    entries_.erase(byEnd_.begin()->second);
    byEnd_.erase(byEnd_.begin());
    ++counts_.lapsed;
  }
}

AdmissionTable::Counts AdmissionTable::counts() const {
  std::shared_lock lock(mutex_);
  Counts counts = counts_;
  counts.live = entries_.size();
  return counts;
}

void AdmissionTable::put(const Admission& admission, std::int64_t change) {
  const Key key = keyOf(admission.address);
  const auto found = entries_.find(key);
  if (found != entries_.end()) {
    byEnd_.erase(found->second.byEnd);
    found->second = {admission, change, byEnd_.emplace(admission.end, key)};
    return;
  }
  if (entries_.size() >= maxKept_) {
    ++counts_.dropped;
    // The one that ends first gives way, unless the new one ends sooner.
    if (byEnd_.empty() || byEnd_.begin()->first >= admission.end) return;
    entries_.erase(byEnd_.begin()->second);
    byEnd_.erase(byEnd_.begin());
  }
  entries_.emplace(key, Entry{admission, change, byEnd_.emplace(admission.end, key)});
}

void AdmissionTable::remove(const common::IpAddress& address, std::uint64_t* counted) {
  const auto found = entries_.find(keyOf(address));
  if (found == entries_.end()) return;
  byEnd_.erase(found->second.byEnd);
  entries_.erase(found);
  ++*counted;
}

}  // namespace vpnservice
