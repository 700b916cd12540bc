// What every administration command shares: its options with --database,
// and the store they name, opened for administration (each change on the
// disk before the command says it is done) with its schema brought up to
// date.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/command_options.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

// The help of --database, for the commands' help texts.
#define DATABASE_HELP                                                         \
  "  --database FILE|URL  the store: a SQLite file, by default\n"             \
  "                       " GATEPASS_DEFAULT_DATABASE                         \
  ",\n"                                                                       \
  "                       or postgresql://...; its schema is brought up to\n" \
  "                       date first\n"

struct Parsed {
  common::CommandOptions options;
  std::string database;
};

// The options after `first`, with --database and the command's own; the
// error names what is wrong with the line.
vpnproto::Result<Parsed> parseOptions(const std::vector<std::string>& args, std::size_t first,
                                      std::set<std::string_view> allowed);

// Of two options that name what a command acts on, the one given, and its
// value; the error "give either FIRST or SECOND" when both or neither are.
struct EitherOption {
  bool first = true;
  std::string value;
};
vpnproto::Result<EitherOption> eitherOption(const common::CommandOptions& options,
                                            std::string_view first, std::string_view second);

// The store, its schema brought up to date.
vpnproto::Result<std::unique_ptr<Store>> openMigrated(const std::string& database);

}  // namespace vpnservice
