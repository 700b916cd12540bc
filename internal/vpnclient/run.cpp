/*
 * Runs the access dialogue as one straight sequence over a single HttpClient. The challenge in the
 * hello reply goes back to the server in the login request, together with the operator's two
 * answers. The text helpers only build strings, and Run writes each of them in one call. A failing
 * step returns at once, so what was written before it stays on the output.
 */
#include "internal/vpnclient/run.h"

#include <memory>

#include "internal/common/secret.h"
#include "internal/vpnclient/device.h"
#include "internal/vpnclient/exchange.h"
#include "internal/vpnclient/http_client.h"
#include "internal/vpnclient/notice.h"
#include "internal/vpnclient/operator_input.h"

namespace vpnclient {

namespace {

using vpnproto::Reply;

std::string targetLines(const vpnproto::Bundle& bundle) {
  return "\n固定目标：" + bundle.Endpoint + "\n版本：" + bundle.Version +
         "\n正在自动连接准入接口…\n";
}

std::string deviceSummary(const vpnproto::Device& device) {
  return "\n本次提交：" + device.OS + "/" + device.Arch + " · 用户 " + device.Username + " · UID " +
         device.UID + " · GID " + device.GID + "\n主机：" + device.Hostname + "\nuname：" +
         device.Uname + "\n";
}

// Ends with the prompt for the employee number, so the result and the prompt go out in one write.
std::string helloResult(const Reply& reply) {
  return "\nmTLS 已验证 · 来源 IP：" + reply.IP + "\n" + reply.Message + "\n员工工号：";
}

// The number shown is the one in the server's reply, which may differ from what the operator
// typed.
std::string outcome(const Reply& reply) {
  return "\n" + reply.Message + "\n员工：" + reply.EmpNo + " · " + reply.Name + " · " +
         reply.Department + "\n本次仅完成准入接口访问，程序即将退出。\n";
}

// Closes the client's idle connections on every way out of the dialogue,
// after whatever it printed last.
class IdleConnectionsCloser {
 public:
  explicit IdleConnectionsCloser(HttpClient& client) : client_(client) {}
  IdleConnectionsCloser(const IdleConnectionsCloser&) = delete;
  IdleConnectionsCloser& operator=(const IdleConnectionsCloser&) = delete;
  ~IdleConnectionsCloser() { client_.closeIdleConnections(); }

 private:
  HttpClient& client_;
};

}  // namespace

vpnproto::Status Run(common::Input& in, common::Output& out, vpnproto::Bundle bundle) {
  common::printLine(out, {kRiskNotice});
  out.write(targetLines(bundle));
  OperatorInput input(in);
  const vpnproto::Device device = DeviceInfo();
  out.write(deviceSummary(device));

  vpnproto::Result<std::unique_ptr<HttpClient>> client = Client(bundle);
  if (!client) return client.error();
  HttpClient& http = **client;
  // Declared after the client, so it is destroyed first and the client still exists when its
  // connections are closed.
  const IdleConnectionsCloser closer(http);

  vpnproto::Request hello;
  hello.Action = "hello";
  hello.Device = device;
  const Exchanged helloExchange = Exchange(http, bundle, hello);
  if (helloExchange.error) return helloExchange.error;
  out.write(helloResult(helloExchange.reply));

  vpnproto::Result<std::string> empNo = input.readEmployeeNumber();
  if (!empNo) return empNo.error();
  out.write("员工密码：");

  // The password lives in these two texts until the dialogue ends; both are
  // wiped then, whichever way it ends.
  vpnproto::Result<std::string> password = input.readEmployeePassword(out);
  if (!password) return password.error();
  const common::WipeOnExit wipePassword(*password);
  // Device keeps its default, empty fields here; only the hello request carries the device
  // description.
  vpnproto::Request login;
  // Set up before the password is copied in, and declared after login so that it runs while the
  // string still exists.
  const common::WipeOnExit wipeLoginPassword(login.Password);

  login.Action = "login";
  login.Challenge = helloExchange.reply.Challenge;
  login.EmpNo = *empNo;
  login.Password = *password;
  const Exchanged loginExchange = Exchange(http, bundle, login);
  if (loginExchange.error) return loginExchange.error;
  out.write(outcome(loginExchange.reply));
  return std::nullopt;
}

}  // namespace vpnclient
