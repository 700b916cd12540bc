// CommandOptions reads the options that follow a command word, each as
// "--name value" or "--name=value" (only the first "=" splits, so a value
// may hold one): each name must be one of the allowed ones and may be given
// once; a name without a value, an unknown name and a repeated one are
// errors whose text names the option. The one option parser of the bundle
// tool and the service.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnproto/error.h"

namespace common {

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

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace common
