#include "internal/vpnproto/request_encoding.h"

#include "internal/vpnproto/json_writer.h"

namespace vpnproto {

JsonWriter deviceJson(const Device& device) {
  JsonWriter json;
  json.text("os", device.OS);
  json.text("arch", device.Arch);
  json.text("hostname", device.Hostname);
  json.text("username", device.Username);
  json.text("name", device.Name);
  json.text("uid", device.UID);
  json.text("gid", device.GID);
  json.text("uname", device.Uname);
  return json;
}

std::string encodeRequest(const Request& request) {
  JsonWriter device = deviceJson(request.Device);

  // No byte of a text takes more than six when written, so this is room for
  // the whole body: the password is written once and never copied.
  JsonWriter json(128 + device.size() +
                  6 * (request.Action.size() + request.Challenge.size() + request.EmpNo.size() +
                       request.Password.size()));
  json.text("action", request.Action);
  json.object("device", std::move(device));
  json.textUnlessEmpty("challenge", request.Challenge);
  json.textUnlessEmpty("emp_no", request.EmpNo);
  json.textUnlessEmpty("password", request.Password);
  return std::move(json).finish();
}

}  // namespace vpnproto
