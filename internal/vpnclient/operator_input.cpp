#include "internal/vpnclient/operator_input.h"

#include "internal/common/secret.h"
#include "internal/common/terminal.h"
#include "internal/common/white_space.h"

namespace vpnclient {

OperatorInput::OperatorInput(common::Input& in) : in_(in), lines_(in) {}

vpnproto::Result<std::string> OperatorInput::readEmployeeNumber() {
  std::optional<std::string> line = lines_.nextLine();
  if (!line) return vpnproto::fail("未输入员工工号");
  return std::string(common::trimWhiteSpace(*line));
}

vpnproto::Result<std::string> OperatorInput::readEmployeePassword(common::Output& out) {
  if (common::isConsole(in_)) {
    vpnproto::Result<common::SecretBuffer> entry = common::readHidden(in_);
    out.write("\n");
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Made in place in the caller's result: no moved-from copy of the
    // password is left behind. The entry wipes its bytes as it ends.
    return vpnproto::Result<std::string>(std::in_place, entry->view());
  }
  std::optional<std::string> line = lines_.nextLine();
  if (!line) return vpnproto::fail("未输入员工密码");
  const common::WipeOnExit wipeLine(*line);
  return vpnproto::Result<std::string>(std::in_place, *line);
}

}  // namespace vpnclient
