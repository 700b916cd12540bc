#include "tests/support/dialogue.h"

#include "internal/vpnclient/notice.h"
#include "internal/vpnproto/json_writer.h"
#include "internal/vpnproto/request_encoding.h"

namespace testsupport {

namespace {

ServerOptions options(const Authority& authority) {
  ServerOptions options;
  options.credential = authority.server();
  options.clientCaPem = authority.certPem();
  return options;
}

std::string jsonObject(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  vpnproto::JsonWriter writer;
  for (const auto& [key, value] : members) writer.text(key, value);
  return std::move(writer).finish();
}

}  // namespace

DialogueServer::DialogueServer() : server_(options(authority())) {
  bundle_ = {server_.url(), clientCredential().certPem, clientCredential().keyPem, "v-test",
             authority().certPem()};
}

Answer helloAnswer(const std::string& message, const std::string& challenge,
                   const std::string& ip) {
  return Answer::http(200,
                      jsonObject({{"message", message}, {"challenge", challenge}, {"ip", ip}}));
}

Answer loginAnswer(const std::string& message, const std::string& empNo, const std::string& name,
                   const std::string& department) {
  return Answer::http(
      200,
      jsonObject(
          {{"message", message}, {"emp_no", empNo}, {"name", name}, {"department", department}}));
}

std::string helloBody(const vpnproto::Device& device) {
  vpnproto::Request hello;
  hello.Action = "hello";
  hello.Device = device;
  return vpnproto::encodeRequest(hello);
}

std::string expectedOutput(const vpnproto::Bundle& bundle, const vpnproto::Device& device,
                           Stage stage, const HelloShown& hello, const LoginShown& login) {
  std::string out;
  out += std::string(vpnclient::kRiskNotice) + "\n";
  out +=
      "\n固定目标：" + bundle.Endpoint + "\n版本：" + bundle.Version + "\n正在自动连接准入接口…\n";
  out += "\n本次提交：" + device.OS + "/" + device.Arch + " · 用户 " + device.Username + " · UID " +
         device.UID + " · GID " + device.GID + "\n主机：" + device.Hostname + "\nuname：" +
         device.Uname + "\n";
  if (stage == Stage::DeviceSummary) return out;
  out += "\nmTLS 已验证 · 来源 IP：" + hello.ip + "\n" + hello.message + "\n员工工号：";
  if (stage == Stage::FirstPrompt) return out;
  out += "员工密码：";
  if (stage == Stage::SecondPrompt) return out;
  out += "\n" + login.message + "\n员工：" + login.empNo + " · " + login.name + " · " +
         login.department + "\n本次仅完成准入接口访问，程序即将退出。\n";
  return out;
}

}  // namespace testsupport
