// ServiceLog writes the service's log: one line per event, as text or as a
// JSON object per line (--log-format text|json), each line in one write.
//
//   text: 2026-12-16T23:10:00.123Z request listener=access source=3f0c… method="POST" status=200
//   json: {"time":"2026-12-16T23:10:00.123Z","event":"request","listener":"access",…,"status":200}
//
// Texts that come from outside are quoted and escaped, so a line stays one
// line whatever they hold. A source address is never written: callers pass
// sourceTag(address), which cannot be turned back after an hour
// (source_tag.h). Nothing here ever receives a password.
#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/vpnservice/net/source_tag.h"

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
  ServiceLog(LogFormat format, LogSink sink) : format_(format), sink_(std::move(sink)) {}

  // An event with its fields in order; empty texts are left out.
  void write(std::string_view event, std::initializer_list<LogField> fields);

  // A message of the program's own, such as "gatepass-service: listening on
  // …": the text alone as a text line, a "notice" event with it as JSON.
  void announce(std::string_view message);

  std::string sourceTag(std::string_view address) { return tags_.tag(address); }

 private:
  LogFormat format_;
  LogSink sink_;
  std::mutex mutex_;
  SourceTag tags_;
};

}  // namespace vpnservice
