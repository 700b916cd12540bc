// ServiceLog writes the service's log: one line per event, as text or as a
// JSON object per line (--log-format text|json), each line in one write.
//
//   text: 2026-12-16T23:10:00.123Z request listener=access source=3f0c… method="POST" status=200
//   json: {"time":"2026-12-16T23:10:00.123Z","event":"request","listener":"access",…,"status":200}
//
// Texts that come from outside are quoted and escaped, so a line stays one
// line whatever they hold, and each is cut to LogSettings::maxFieldBytes, so
// no one can make a line long. Events a source can repeat at will (a failed
// handshake) go through writeRepeated, which writes the first of each
// interval and then one line with the count of the rest. A source address is never written: callers
// pass sourceTag(address), which cannot be turned back after an hour (source_tag.h). Nothing here
// ever receives a password.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnservice/net/source_tag.h"
#include "internal/vpnservice/settings.h"

namespace vpnservice {

enum class LogFormat { kText, kJson };

struct LogField {
  LogField(std::string_view key, std::string_view text) : key(key), value(text) {}
  LogField(std::string_view key, long long number)
      : key(key), value(std::to_string(number)), isNumber(true) {}
  std::string_view key;
  std::string value;
  bool isNumber = false;
};

using LogSink = std::function<void(std::string_view line)>;

class ServiceLog {
 public:
  ServiceLog(LogFormat format, LogSink sink, LogSettings settings = {})
      : format_(format), sink_(std::move(sink)), settings_(settings) {}

  // An event with its fields in order; empty texts are left out.
  void write(std::string_view event, std::initializer_list<LogField> fields);

  // An event that may repeat: `who` (listener and source tag) says whose it
  // is. The first of an interval is written with `who` and `details`; the
  // rest are only counted until flushRepeats().
  void writeRepeated(std::string_view event, std::initializer_list<LogField> who,
                     std::initializer_list<LogField> details);
  // Ends the interval: one line per event and `who` that repeated, with
  // `who` and "repeated" (how many were not written), and forgets them all.
  void flushRepeats();
  const LogSettings& settings() const { return settings_; }

  // A message of the program's own, such as "gatepass-service: listening on
  // …": the text alone as a text line, a "notice" event with it as JSON.
  void announce(std::string_view message);

  std::string sourceTag(std::string_view address) { return tags_.tag(address); }
  // Wipes the source tags' key once its hour is over (source_tag.h).
  void forgetPastTagKey() { tags_.forgetPastKey(); }

 private:
  std::string line(std::string_view event, const std::vector<const LogField*>& fields) const;

  struct Repeats {
    std::string event;
    std::vector<std::pair<std::string, std::string>> who;  // key and value
    long long count = 0;
  };

  LogFormat format_;
  LogSink sink_;
  const LogSettings settings_;
  std::mutex mutex_;  // one line at a time
  std::mutex repeatsMutex_;
  std::map<std::string, Repeats> repeats_;  // by event and `who`
  SourceTag tags_;
};

}  // namespace vpnservice
