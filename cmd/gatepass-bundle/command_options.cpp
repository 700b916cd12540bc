/*
 * Reads arguments as name and value pairs from a given index on and keeps them by name for later
 * lookup. Parsing stops at the first unknown name, missing value or repeated name.
 */
#include "cmd/gatepass-bundle/command_options.h"

namespace gatepasstools {

vpnproto::Result<CommandOptions> CommandOptions::parse(const std::vector<std::string>& args,
                                                       std::size_t first,
                                                       const std::set<std::string_view>& allowed) {
  CommandOptions options;
  for (std::size_t i = first; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (!allowed.contains(name)) return vpnproto::fail("unknown option " + name);
    if (i + 1 == args.size()) return vpnproto::fail("option " + name + " needs a value");
    // emplace leaves an existing entry alone and reports false, which is how a repeated name
    // shows.
    if (!options.values_.emplace(name, args[i + 1]).second) {
      return vpnproto::fail("option " + name + " is given twice");
    }
  }
  return options;
}

std::string CommandOptions::get(std::string_view name) const {
  const auto found = values_.find(name);
  return found == values_.end() ? std::string() : found->second;
}

vpnproto::Result<std::string> CommandOptions::required(std::string_view name) const {
  std::string value = get(name);
  // get gives an empty string for an absent option, so one given with an empty value counts as
  // missing too.
  if (value.empty()) return vpnproto::fail("missing option " + std::string(name));
  return value;
}

}  // namespace gatepasstools
