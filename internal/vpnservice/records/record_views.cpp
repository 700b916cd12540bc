#include "internal/vpnservice/records/record_views.h"

#include <array>
#include <cstdio>

#include "internal/common/ip_address.h"
#include "internal/vpnproto/json_writer.h"
#include "internal/vpnproto/request_encoding.h"
#include "internal/vpnproto/utf8.h"
#include "internal/vpnservice/messages.h"

namespace vpnservice {

namespace {

using vpnproto::JsonWriter;

// The position here is both the slot in byOutcome and the order of the JSON members. An outcome
// missing from this list would be counted nowhere, not even in the total.
constexpr std::array kOutcomes = {Outcome::kAdmitted, Outcome::kRefused, Outcome::kThrottled,
                                  Outcome::kNoLogin};

// The number of records of each outcome, in kOutcomes order.
struct Counts {
  std::array<std::int64_t, kOutcomes.size()> byOutcome{};

  void add(Outcome outcome) {
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
      if (kOutcomes[i] == outcome) ++byOutcome[i];
    }
  }

  // Writes "total" and one member per outcome.
  void writeTo(JsonWriter& out) const {
    std::int64_t total = 0;
    for (std::int64_t count : byOutcome) total += count;
    out.number("total", total);
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
      out.number(outcomeName(kOutcomes[i]), byOutcome[i]);
    }
  }
};

// Both ends belong to the span. guestView relies on this check to keep its hour index within
// bounds.
bool inSpan(const AccessRecord& record, WallTime since, WallTime now) {
  return record.time >= since && record.time <= now;
}

WallTime hourOf(WallTime time) { return std::chrono::floor<std::chrono::hours>(time); }

}  // namespace

std::string maskAddress(std::string_view address) {
  return common::networkPrefix(address).value_or("?");
}

std::string firstCharacter(std::string_view text) {
  if (text.empty()) return {};
  const vpnproto::Utf8Char first = vpnproto::decodeUtf8(text);
  if (first.length == 0) return std::string(vpnproto::kReplacementCharacter);
  return std::string(text.substr(0, first.length));
}

std::string utcText(WallTime time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  // Rounding down, not toward zero, leaves a remainder from 0 to under 24 hours even for times
  // before 1970, so the clock part is never negative.
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(seconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()));
  return text;
}

std::string_view cutForJson(std::string_view text, std::size_t maxBytes) {
  std::size_t kept = 0;
  std::size_t escaped = 0;
  std::string one;
  while (kept < text.size()) {
    // A byte that decodes to length 0 counts as one, or the loop would never advance.
    const std::size_t length =
        std::max<std::size_t>(vpnproto::decodeUtf8(text.substr(kept)).length, 1);
    one.clear();
    vpnproto::appendJsonString(one, text.substr(kept, length));
    // The two quotes that appendJsonString adds are not counted. With a limit of 11, "<<<" reaches
    // 6, then 12, and stops with one character kept.
    escaped += one.size() - 2;
    if (escaped > maxBytes) break;
    kept += length;
  }
  return text.substr(0, kept);
}

std::string guestView(const std::vector<AccessRecord>& records, WallTime since, WallTime now,
                      GuestViewBounds bounds) {
  auto cut = [&bounds](std::string_view text) {
    return std::string(cutForJson(text, bounds.maxFieldBytes));
  };
  Counts total;
  // Whole UTC hours from the one `since` falls in to the one `now` falls in.
  std::vector<Counts> hours(
      std::max<std::int64_t>(0, (hourOf(now) - hourOf(since)) / std::chrono::hours(1)) + 1);
  std::vector<JsonWriter> items;
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (!inSpan(*record, since, now)) continue;
    total.add(record->outcome);
    // inSpan has put the time between since and now, so the index stays in range. For 21:40 to
    // 22:40 there are two slots: 21:50 goes to slot 0 and 22:35 to slot 1.
    hours[(hourOf(record->time) - hourOf(since)) / std::chrono::hours(1)].add(record->outcome);
    if (items.size() >= bounds.maxRecords) continue;  // counted, not shown

    JsonWriter device;
    device.text("os", cut(record->device.OS));
    device.text("arch", cut(record->device.Arch));
    device.text("hostname", firstCharacter(record->device.Hostname));
    device.text("username", firstCharacter(record->device.Username));
    JsonWriter item;
    item.text("time", utcText(record->time));
    item.text("network", maskAddress(record->sourceAddress));
    item.text("outcome", outcomeName(record->outcome));
    item.object("device", std::move(device));
    items.push_back(std::move(item));
  }

  std::vector<JsonWriter> hourItems;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    JsonWriter hour;
    // The first label can lie before since: a span from 21:40 starts with the hour 21:00, which
    // counts only records from 21:40 on.
    hour.text("hour", utcText(hourOf(since) + std::chrono::hours(i)));
    hours[i].writeTo(hour);
    hourItems.push_back(std::move(hour));
  }
  JsonWriter counts;
  total.writeTo(counts);

  JsonWriter json;
  json.text("since", utcText(since));
  json.text("until", utcText(now));
  json.object("counts", std::move(counts));
  json.objects("hours", std::move(hourItems));
  json.objects("records", std::move(items));
  return std::move(json).finish();
}

std::string ownView(const StoredAccount& account, const std::vector<AccessRecord>& records,
                    WallTime since, WallTime now) {
  std::vector<JsonWriter> items;
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    // The numbers must match exactly, so a record of E10 is not shown to E1.
    if (record->empNo != account.empNo || !inSpan(*record, since, now)) continue;
    JsonWriter item;
    item.number("id", record->id);
    item.text("time", utcText(record->time));
    item.text("address", record->sourceAddress);
    item.text("outcome", outcomeName(record->outcome));
    item.text("reason", reasonText(record->reason));
    item.text("emp_no", record->empNo);
    item.object("device", vpnproto::deviceJson(record->device));
    items.push_back(std::move(item));
  }
  JsonWriter json;
  // Only the number, name and department are taken from the account; its other fields stay out of
  // the answer.
  json.text("emp_no", account.empNo);
  json.text("name", account.name);
  json.text("department", account.department);
  json.text("since", utcText(since));
  json.text("until", utcText(now));
  json.objects("records", std::move(items));
  return std::move(json).finish();
}

}  // namespace vpnservice
