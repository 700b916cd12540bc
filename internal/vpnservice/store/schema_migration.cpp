#include "internal/vpnservice/store/schema_migration.h"

#include <string>

#include "internal/vpnservice/store/schema_steps.h"

namespace vpnservice {

std::span<const Migration> sqliteMigrations() {
  static const Migration steps[] = {
      {1, kSqliteStep1}, {2, kSqliteStep2}, {3, kSqliteStep3},
      {4, kSqliteStep4}, {5, kSqliteStep5}, {6, kSqliteStep6},
  };
  return steps;
}

std::span<const Migration> postgresMigrations() {
  static const Migration steps[] = {
      {1, kPostgresStep1}, {2, kPostgresStep2}, {3, kPostgresStep3},
      {4, kPostgresStep4}, {5, kPostgresStep5}, {6, kPostgresStep6},
  };
  return steps;
}

vpnproto::Result<std::int64_t> migrateSchema(SchemaTarget& target,
                                             std::span<const Migration> steps) {
  if (vpnproto::Status status = target.createVersionTable()) return std::unexpected(*status);
  const vpnproto::Result<std::int64_t> version = target.version();
  if (!version) return version;
  const int newest = steps.empty() ? 0 : steps.back().version;
  if (*version > newest)
    return vpnproto::fail("the database's schema is version " + std::to_string(*version) +
                          ", newer than this program's " + std::to_string(newest));
  for (const Migration& step : steps) {
    if (step.version <= *version) continue;
    if (vpnproto::Status status = target.apply(step)) return std::unexpected(*status);
  }
  return version;
}

}  // namespace vpnservice
