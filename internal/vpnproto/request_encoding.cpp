#include "internal/vpnproto/request_encoding.h"

#include "internal/vpnproto/json_writer.h"

namespace vpnproto {

std::string encodeRequest(const Request& request) {
  const Device& device = request.Device;
  JsonWriter deviceJson;
  deviceJson.text("os", device.OS);
  deviceJson.text("arch", device.Arch);
  deviceJson.text("hostname", device.Hostname);
  deviceJson.text("username", device.Username);
  deviceJson.text("name", device.Name);
  deviceJson.text("uid", device.UID);
  deviceJson.text("gid", device.GID);
  deviceJson.text("uname", device.Uname);

  // No byte of a text takes more than six when written, so this is room for
  // the whole body: the password is written once and never copied.
  JsonWriter json(128 + deviceJson.size() +
                  6 * (request.Action.size() + request.Challenge.size() + request.EmpNo.size() +
                       request.Password.size()));
  json.text("action", request.Action);
  json.object("device", std::move(deviceJson));
  json.textUnlessEmpty("challenge", request.Challenge);
  json.textUnlessEmpty("emp_no", request.EmpNo);
  json.textUnlessEmpty("password", request.Password);
  return std::move(json).finish();
}

}  // namespace vpnproto
