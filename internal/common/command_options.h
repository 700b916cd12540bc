// CommandOptions reads the options that follow a command word, each as
// "--name value" or "--name=value" (only the first "=" splits, so a value
// may hold one): each name must be one of the allowed ones and may be given
// once; a name without a value, an unknown name and a repeated one are
// errors whose text names the option. The one option parser of the bundle
// tool and the service.
#pragma once

#include <charconv>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/vpnproto/error.h"

namespace common {

// Whether the whole text is one number of the type (std::from_chars' form:
// no leading "+" or space, nothing after), put in value; value is left as it
// was otherwise.
template <class Number>
bool parseNumber(std::string_view text, Number& value) {
  Number parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

class CommandOptions {
 public:
  // The pairs of args, from index first on.
  static vpnproto::Result<CommandOptions> parse(const std::vector<std::string>& args,
                                                std::size_t first,
                                                const std::set<std::string_view>& allowed);

  bool has(std::string_view name) const { return values_.contains(name); }
  // The value, or empty when the option was not given.
  std::string get(std::string_view name) const;
  // The value; an error when the option is missing or empty.
  vpnproto::Result<std::string> required(std::string_view name) const;
  // When the option was given: its value, a whole number from 1 to most,
  // into value, or the error "NAME needs a whole number from 1 to MOST".
  // Without the option, value keeps what it held (its default).
  template <class Number>
  vpnproto::Status readCount(std::string_view name, Number& value,
                             std::type_identity_t<Number> most) const {
    if (!has(name)) return std::nullopt;
    Number read{};
    if (!parseNumber(get(name), read) || read < 1 || read > most) {
      return vpnproto::Error{std::string(name) + " needs a whole number from 1 to " +
                             std::to_string(most)};
    }
    value = read;
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace common
