/*
 * Ties the JSON keys of each record to its members, so that a reader can fill a record in place.
 * The overloads for Reply and Request get the fields of their nested device from the Device
 * overload.
 */
#include "internal/vpnproto/record_fields.h"

namespace vpnproto {

JsonFields jsonFields(Device& device) {
  return {
      textField("os", device.OS),
      textField("arch", device.Arch),
      textField("hostname", device.Hostname),
      textField("username", device.Username),
      textField("name", device.Name),
      textField("uid", device.UID),
      textField("gid", device.GID),
      textField("uname", device.Uname),
  };
}

JsonFields jsonFields(Reply& reply) {
  // The lambdas below capture this reference, which names the optional inside the reply, so they
  // stay usable after this function returns.
  std::optional<Device>& device = reply.Device;
  return {
      textField("message", reply.Message),
      textField("challenge", reply.Challenge),
      textField("ip", reply.IP),
      textField("emp_no", reply.EmpNo),
      textField("name", reply.Name),
      textField("department", reply.Department),
      objectField(
          "device",
          [&device] {
            // A device that is already there is kept: emplace() on it would discard the members
            // filled by an earlier "device".
            if (!device) device.emplace();
            return jsonFields(*device);
          },
          [&device] { device.reset(); }),
  };
}

JsonFields jsonFields(Request& request) {
  Device& device = request.Device;
  return {
      textField("action", request.Action),
      objectField("device", [&device] { return jsonFields(device); }),
      textField("challenge", request.Challenge),
      textField("emp_no", request.EmpNo),
      textField("password", request.Password),
  };
}

JsonFields jsonFields(Bundle& bundle) {
  return {
      textField("endpoint", bundle.Endpoint),
      textField("cert", bundle.Cert),
      textField("key", bundle.Key),
      textField("version", bundle.Version),
      textField("server_ca", bundle.ServerCA),
  };
}

}  // namespace vpnproto
