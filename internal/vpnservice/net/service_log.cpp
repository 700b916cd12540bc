/*
 * Turns events into single lines of text or JSON and hands them to the sink. The write functions
 * gather pointers to the caller's fields, have line() build the whole text, and take mutex_ just
 * for the sink call. Repeated events first pass through a table under repeatsMutex_, which decides
 * whether an event is written or merely counted; flushRepeats() empties that table and reports the
 * counts. The two locks are not held together, so a slow sink does not hold up the counting.
 */
#include "internal/vpnservice/net/service_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "internal/common/quoted_text.h"
#include "internal/vpnproto/json_writer.h"
#include "internal/vpnproto/utf8.h"

namespace vpnservice {

namespace {

std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder gives the part below a second: 1234567 ms since the epoch leaves 567, printed as
  // ".567Z" after the seconds.
  const long long millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03lldZ", millis);
  return text;
}

// A text cut to the bound on a character boundary, marked when cut.
std::string bounded(std::string_view text, std::size_t maxBytes) {
  // The mark comes on top of the bound: with maxBytes 8, "/ab张三" (9 bytes) is cut to the 6 bytes
  // of "/ab张", then gets the 3 bytes of "…".
  if (text.size() <= maxBytes) return std::string(text);
  return std::string(vpnproto::cutUtf8(text, maxBytes)) + "…";
}

}  // namespace

std::string ServiceLog::line(std::string_view event,
                             const std::vector<const LogField*>& fields) const {
  std::string line;
  if (format_ == LogFormat::kJson) {
    line = "{\"time\":";
    vpnproto::appendJsonString(line, utcNow());
    line += ",\"event\":";
    vpnproto::appendJsonString(line, event);
    for (const LogField* field : fields) {
      if (field->value.empty()) continue;
      line += ',';
      vpnproto::appendJsonString(line, field->key);
      line += ':';
      if (field->isNumber) {
        line += field->value;
      } else {
        vpnproto::appendJsonString(line, bounded(field->value, settings_.maxFieldBytes));
      }
    }
    line += '}';
  } else {
    line = utcNow() + " " + std::string(event);
    for (const LogField* field : fields) {
      if (field->value.empty()) continue;
      line += ' ';
      line += field->key;
      line += '=';
      // Cutting comes before quoting, so a cut cannot split an escape sequence; the quoted text
      // may end up longer than the bound.
      line += field->isNumber ? field->value
                              : common::quotedText(bounded(field->value, settings_.maxFieldBytes));
    }
  }
  return line;
}

void ServiceLog::write(std::string_view event, std::initializer_list<LogField> fields) {
  std::vector<const LogField*> all;
  for (const LogField& field : fields) all.push_back(&field);
  const std::string text = line(event, all);
  std::lock_guard lock(mutex_);
  sink_(text);
}

void ServiceLog::writeRepeated(std::string_view event, std::initializer_list<LogField> who,
                               std::initializer_list<LogField> details) {
  // The key joins the event and the values of `who`, such as "handshake_failed\naccess\naaaa";
  // `details` stay out, so a differing reason does not start a new entry.
  std::string key(event);
  for (const LogField& field : who) key += "\n" + field.value;
  {
    std::lock_guard lock(repeatsMutex_);
    auto found = repeats_.find(key);
    if (found == repeats_.end() && repeats_.size() >= settings_.maxRepeatSources) {
      // Too many sources to tell apart: the rest count together.
      key = std::string(event) + "\n*";
      found = repeats_.find(key);
      if (found == repeats_.end()) {
        // Starts at 1 because this event is not written, not even the first time; a source with
        // its own entry starts at 0, since its first event is.
        repeats_[key] = {std::string(event), {{"source", "*"}}, 1};
        return;
      }
    }
    if (found != repeats_.end()) {
      ++found->second.count;
      return;
    }
    Repeats& repeats = repeats_[key];
    repeats.event = event;
    // Copied into strings, because a LogField's key is a view and the entry outlives this call.
    for (const LogField& field : who) repeats.who.emplace_back(field.key, field.value);
  }
  std::vector<const LogField*> all;
  for (const LogField& field : who) all.push_back(&field);
  for (const LogField& field : details) all.push_back(&field);
  const std::string text = line(event, all);
  std::lock_guard lock(mutex_);
  sink_(text);
}

void ServiceLog::flushRepeats() {
  std::map<std::string, Repeats> ended;
  {
    std::lock_guard lock(repeatsMutex_);
    // Swapping out the table under the lock starts the new interval at once; events that arrive
    // during the writing below count towards it.
    ended.swap(repeats_);
  }
  for (const auto& [key, repeats] : ended) {
    if (repeats.count == 0) continue;
    std::vector<LogField> fields;
    for (const auto& [name, value] : repeats.who) fields.emplace_back(name, value);
    fields.emplace_back("repeated", repeats.count);
    std::vector<const LogField*> all;
    // Pointers are taken once `fields` is complete, as a growing vector would move its elements.
    for (const LogField& field : fields) all.push_back(&field);
    const std::string text = line(repeats.event, all);
    std::lock_guard lock(mutex_);
    sink_(text);
  }
}

void ServiceLog::announce(std::string_view message) {
  if (format_ == LogFormat::kJson) {
    // write() takes mutex_ itself, so the lock below must not be held here.
    write("notice", {{"message", message}});
    return;
  }
  std::lock_guard lock(mutex_);
  sink_(message);
}

}  // namespace vpnservice
