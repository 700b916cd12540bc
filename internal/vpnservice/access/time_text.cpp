#include "internal/vpnservice/access/time_text.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace vpnservice {

namespace {

std::tm utcParts(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

std::string dateAndTime(const std::tm& parts, char between) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, between, parts.tm_hour, parts.tm_min,
                parts.tm_sec);
  return text;
}

std::time_t secondsOf(WallTime time) {
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count());
}

}  // namespace

std::string utcTimeText(WallTime time) { return dateAndTime(utcParts(secondsOf(time)), 'T') + "Z"; }

std::string timeTextWithOffset(WallTime time, std::chrono::seconds offset) {
  const long minutes = static_cast<long>(offset.count() / 60);
  const long away = std::labs(minutes);
  char zone[48];
  std::snprintf(zone, sizeof zone, " UTC%c%02ld:%02ld", minutes < 0 ? '-' : '+', away / 60,
                away % 60);
  return dateAndTime(utcParts(secondsOf(time) + offset.count()), ' ') + zone;
}

std::string localTimeText(WallTime time) {
  const std::time_t seconds = secondsOf(time);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return timeTextWithOffset(time, std::chrono::seconds(parts.tm_gmtoff));
}

}  // namespace vpnservice
