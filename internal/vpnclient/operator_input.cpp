#include "internal/vpnclient/operator_input.h"

#include "internal/vpnclient/secret.h"
#include "internal/vpnclient/terminal.h"
#include "internal/vpnclient/white_space.h"

namespace vpnclient {

OperatorInput::OperatorInput(Input& in) : in_(in), lines_(in) {}

vpnproto::Result<std::string> OperatorInput::readEmployeeNumber() {
  std::optional<std::string> line = lines_.nextLine();
  if (!line) return vpnproto::fail("未输入员工工号");
  return std::string(trimWhiteSpace(*line));
}

vpnproto::Result<std::string> OperatorInput::readEmployeePassword(Output& out) {
  if (isConsole(in_)) {
    vpnproto::Result<SecretBuffer> entry = readHidden(in_);
    out.write("\n");
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Made in place in the caller's result: no moved-from copy of the
    // password is left behind. The entry wipes its bytes as it ends.
    return vpnproto::Result<std::string>(std::in_place, entry->view());
  }
  std::optional<std::string> line = lines_.nextLine();
  if (!line) return vpnproto::fail("未输入员工密码");
  const WipeOnExit wipeLine(*line);
  return vpnproto::Result<std::string>(std::in_place, *line);
}

}  // namespace vpnclient
