#include "internal/vpnservice/admin/password_prompt.h"

#include "internal/common/secret.h"
#include "internal/common/terminal.h"

namespace vpnservice {

PasswordPrompt::PasswordPrompt(common::Input& in)
    : in_(in), lines_(in), typed_(common::isConsole(in)) {}

vpnproto::Result<std::string> PasswordPrompt::read(common::Output& out) {
  if (typed_) {
    vpnproto::Result<common::SecretBuffer> entry = common::readHidden(in_);
    out.write("\n");
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Made in place in the caller's result: no moved-from copy of the
    // password is left behind. The entry wipes its bytes as it ends.
    return vpnproto::Result<std::string>(std::in_place, entry->view());
  }
  std::optional<std::string> line = lines_.nextLine();
  if (!line) return vpnproto::fail("no password read");
  const common::WipeOnExit wipeLine(*line);
  return vpnproto::Result<std::string>(std::in_place, *line);
}

}  // namespace vpnservice
