// Schema migration: a store's schema is a list of numbered steps, each a
// `.sql` file of its dialect built into the program (schema/sqlite/,
// schema/postgres/). A database records the steps it has taken in
// schema_version; migrating takes the ones it lacks, in order. A step, once
// released, is never changed: a change to the schema is a new step.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "internal/vpnproto/error.h"

namespace vpnservice {

struct Migration {
  int version;
  std::string_view sql;
};

// Each dialect's steps, oldest first.
std::span<const Migration> sqliteMigrations();
std::span<const Migration> postgresMigrations();

// What the runner asks of a dialect, inside a transaction the dialect holds
// (and, for a database that several instances share, a lock it took).
class SchemaTarget {
 public:
  virtual ~SchemaTarget() = default;
  // Creates schema_version (version, applied_us) unless it is there.
  virtual vpnproto::Status createVersionTable() = 0;
  // The newest step taken, 0 for none.
  virtual vpnproto::Result<std::int64_t> version() = 0;
  // Runs the step's statements and records it as taken.
  virtual vpnproto::Status apply(const Migration& step) = 0;
};

// Takes the steps the database lacks; refuses a database whose schema is
// newer than the newest step. The version the database had, 0 for one made
// from nothing.
vpnproto::Result<std::int64_t> migrateSchema(SchemaTarget& target,
                                             std::span<const Migration> steps);

}  // namespace vpnservice
