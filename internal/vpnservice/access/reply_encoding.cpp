/*
 * Writes a Reply as JSON through one JsonWriter, whose calls follow the order the members are to
 * appear in.
 */
#include "internal/vpnservice/access/reply_encoding.h"

#include "internal/vpnproto/json_writer.h"

namespace vpnservice {

std::string encodeReply(const vpnproto::Reply& reply) {
  vpnproto::JsonWriter json;
  json.text("message", reply.Message);
  json.textUnlessEmpty("challenge", reply.Challenge);
  json.textUnlessEmpty("ip", reply.IP);
  json.textUnlessEmpty("emp_no", reply.EmpNo);
  json.textUnlessEmpty("name", reply.Name);
  json.textUnlessEmpty("department", reply.Department);
  // finish() consumes the writer, so members must be added before it.
  return std::move(json).finish();
}

}  // namespace vpnservice
