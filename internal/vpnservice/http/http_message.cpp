#include "internal/vpnservice/http/http_message.h"

#include <algorithm>
#include <cctype>

namespace vpnservice {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string_view HttpRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (sameName(field, name)) return value;
  }
  return {};
}

bool HttpRequest::has(std::string_view name) const {
  return std::ranges::any_of(headers,
                             [&](const auto& field) { return sameName(field.first, name); });
}

std::vector<std::string_view> HttpRequest::all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [field, value] : headers) {
    if (sameName(field, name)) values.push_back(value);
  }
  return values;
}

HttpAnswer& HttpAnswer::set(std::string_view name, std::string value) {
  for (auto& [field, held] : headers) {
    if (sameName(field, name)) {
      held = std::move(value);
      return *this;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
  return *this;
}

std::string_view HttpAnswer::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (sameName(field, name)) return value;
  }
  return {};
}

HttpAnswer jsonAnswer(int status, std::string json) {
  HttpAnswer answer;
  answer.status = status;
  answer.contentType = kJsonType;
  answer.set("Cache-Control", "no-store");
  answer.body = std::move(json);
  return answer;
}

HttpAnswer jsonAnswer(int status, std::shared_ptr<const std::string> json) {
  HttpAnswer answer = jsonAnswer(status, std::string());
  answer.sharedBody = std::move(json);
  return answer;
}

int statusOf(Refusal refusal) {
  switch (refusal) {
    case Refusal::kBadRequest:
      return 400;
    case Refusal::kNotFound:
      return 404;
    case Refusal::kMethodNotAllowed:
      return 405;
    case Refusal::kTooLarge:
      return 413;
    case Refusal::kUnsupportedType:
      return 415;
    case Refusal::kHeadersTooLarge:
      return 431;
  }
  return 400;
}

}  // namespace vpnservice
