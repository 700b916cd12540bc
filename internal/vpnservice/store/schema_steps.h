// Each dialect's schema steps as written in schema/sqlite/ and
// schema/postgres/, built into the program (cmake/EmbedText.cmake). The
// list of steps is schema_migration.cpp's.
#pragma once

#include <string_view>

namespace vpnservice {

extern const std::string_view kSqliteStep1;
extern const std::string_view kSqliteStep2;
extern const std::string_view kSqliteStep3;
extern const std::string_view kSqliteStep4;
extern const std::string_view kSqliteStep5;
extern const std::string_view kSqliteStep6;
extern const std::string_view kPostgresStep1;
extern const std::string_view kPostgresStep2;
extern const std::string_view kPostgresStep3;
extern const std::string_view kPostgresStep4;
extern const std::string_view kPostgresStep5;
extern const std::string_view kPostgresStep6;

}  // namespace vpnservice
