#include "tests/support/dialogue.h"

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

std::string jsonObject(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  vpnproto::JsonWriter writer;
  for (const auto& [key, value] : members) writer.text(key, value);
  return std::move(writer).finish();
}

}  // namespace

const Authority& DialogueServer::authority() {
  static const Authority ca;
  return ca;
}

DialogueServer::DialogueServer() : server_(options(authority())) {
  static const Credential client = authority().client(KeyKind::Ecdsa);
  bundle_ = {server_.url(), client.certPem, client.keyPem, "v-test", authority().certPem()};
}

Answer helloAnswer(const std::string& message, const std::string& challenge, const std::string& ip) {
  return Answer::http(200, jsonObject({{"message", message}, {"challenge", challenge}, {"ip", ip}}));
}

Answer loginAnswer(const std::string& message, const std::string& empNo, const std::string& name,
                   const std::string& department) {
  return Answer::http(200, jsonObject({{"message", message},
                                       {"emp_no", empNo},
                                       {"name", name},
                                       {"department", department}}));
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
  out += "岚栖数码 VPN 准入 · Corvane gatepass\n";
  out += std::string(60, '=') + "\n";
  out +=
      "你将运行 Corvane 提供的本地程序。对你而言，它可能是不可信的。\n"
      "获得准入接口访问权限的代价，是信任一段会在本机执行的代码。\n"
      "请先核对官网 SHA256 并审阅源代码；不信任时请立即退出。\n"
      "客户端未做平台签名/公证，请保留系统保护并自行确认来源。\n"
      "\n"
      "执行本程序后会直接访问准入接口，不再要求手动确认。\n"
      "本程序只读取并提交：系统/架构、主机名、\n"
      "当前用户名/显示名、UID/GID、uname（Windows 为系统版本）。\n"
      "服务器还会记录实际来源 IP；记录仅保留最近 1 小时。\n"
      "游客只看脱敏摘要；员工登录后可查看自己的完整准入记录。\n"
      "Linux/macOS 会执行固定的只读 uname 命令。不提权、不改网络、\n"
      "不安装服务、不读取私人文件，也不接受或执行远程下发命令。\n"
      "内嵌 mTLS 客户端密钥可被提取，不等同于员工身份或程序完整性。\n"
      "此程序仅访问固定准入接口，不建立 VPN 隧道。Ctrl+C 可随时退出。\n";
  out += std::string(60, '=') + "\n";
  out += "\n固定目标：" + bundle.Endpoint + "\n版本：" + bundle.Version + "\n正在自动连接准入接口…\n";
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
