/*
 * Walks the arguments once into a map from option name, dashes included, to value, and stops at
 * the first mistake, so that get and required only have to look names up afterwards.
 */
#include "internal/common/command_options.h"

namespace common {

vpnproto::Result<CommandOptions> CommandOptions::parse(const std::vector<std::string>& args,
                                                       std::size_t first,
                                                       const std::set<std::string_view>& allowed) {
  CommandOptions options;
  for (std::size_t i = first; i < args.size();) {
    const std::string& arg = args[i];
    const std::size_t equals = arg.find('=');
    const bool joined = arg.starts_with("--") && equals != std::string::npos;
    const std::string name = joined ? arg.substr(0, equals) : arg;
    if (!allowed.contains(name)) return vpnproto::fail("unknown option " + name);
    if (!joined && i + 1 == args.size()) return vpnproto::fail("option " + name + " needs a value");
    // The next argument is the value whatever it looks like: "--b" followed by "--c=2" gives --b
    // the value "--c=2".
    std::string value = joined ? arg.substr(equals + 1) : args[i + 1];
    i += joined ? 1 : 2;
    // emplace reports false and keeps the first value when the name is already held.
    if (!options.values_.emplace(name, std::move(value)).second) {
      return vpnproto::fail("option " + name + " is given twice");
    }
  }
  return options;
}

// An option given as "--d=" yields the same empty text as one left out; has tells the two apart.
std::string CommandOptions::get(std::string_view name) const {
  const auto found = values_.find(name);
  return found == values_.end() ? std::string() : found->second;
}

vpnproto::Result<std::string> CommandOptions::required(std::string_view name) const {
  std::string value = get(name);
  if (value.empty()) return vpnproto::fail("missing option " + std::string(name));
  return value;
}

}  // namespace common
