#include "internal/vpnservice/net/service_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "internal/common/quoted_text.h"
#include "internal/vpnproto/json_writer.h"

namespace vpnservice {

namespace {

std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long long millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03lldZ", millis);
  return text;
}

}  // namespace

void ServiceLog::write(std::string_view event, std::initializer_list<LogField> fields) {
  std::string line;
  if (format_ == LogFormat::kJson) {
    line = "{\"time\":";
    vpnproto::appendJsonString(line, utcNow());
    line += ",\"event\":";
    vpnproto::appendJsonString(line, event);
    for (const LogField& field : fields) {
      if (field.value.empty()) continue;
      line += ',';
      vpnproto::appendJsonString(line, field.key);
      line += ':';
      if (field.isNumber) {
        line += field.value;
      } else {
        vpnproto::appendJsonString(line, field.value);
      }
    }
    line += '}';
  } else {
    line = utcNow() + " " + std::string(event);
    for (const LogField& field : fields) {
      if (field.value.empty()) continue;
      line += ' ';
      line += field.key;
      line += '=';
      line += field.isNumber ? field.value : common::quotedText(field.value);
    }
  }
  std::lock_guard lock(mutex_);
  sink_(line);
}

void ServiceLog::announce(std::string_view message) {
  if (format_ == LogFormat::kJson) {
    write("notice", {{"message", message}});
    return;
  }
  std::lock_guard lock(mutex_);
  sink_(message);
}

}  // namespace vpnservice
