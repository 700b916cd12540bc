#include "internal/vpnservice/admin/store_options.h"

namespace vpnservice {

vpnproto::Result<Parsed> parseOptions(const std::vector<std::string>& args, std::size_t first,
                                      std::set<std::string_view> allowed) {
  allowed.insert("--database");
  vpnproto::Result<common::CommandOptions> options =
      common::CommandOptions::parse(args, first, allowed);
  if (!options) return std::unexpected(options.error());
  std::string database =
      options->has("--database") ? options->get("--database") : std::string(kDefaultDatabase);
  if (database.empty()) return vpnproto::fail("option --database needs a value");
  return Parsed{std::move(*options), std::move(database)};
}

vpnproto::Result<EitherOption> eitherOption(const common::CommandOptions& options,
                                            std::string_view first, std::string_view second) {
  const bool byFirst = options.has(first);
  if (byFirst == options.has(second)) {
    return vpnproto::fail("give either " + std::string(first) + " or " + std::string(second));
  }
  vpnproto::Result<std::string> value = options.required(byFirst ? first : second);
  if (!value) return std::unexpected(value.error());
  return EitherOption{byFirst, std::move(*value)};
}

vpnproto::Result<std::unique_ptr<Store>> openMigrated(const std::string& database) {
  vpnproto::Result<std::unique_ptr<Store>> store =
      openStore(database, StoreSettings{}, StoreUse::kAdministration);
  if (!store) return store;
  if (vpnproto::Status error = (*store)->migrate()) return std::unexpected(*error);
  return store;
}

}  // namespace vpnservice
