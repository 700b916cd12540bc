/*
 * Builds both sides of a scripted access dialogue: the JSON answers a test server gives, and the
 * text the program should then print. One authority issues the server's certificate and is also
 * the CA that the server checks clients against and that the bundle carries, so the two ends
 * accept each other. The expected text is joined from fixed pieces up to a stage, and only then
 * are the run's values put in for the $NAME places.
 */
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
  // finish() is called on an rvalue: the writer is used up here and must not be written to again.
  return std::move(writer).finish();
}

}  // namespace

// The bundle needs the server's URL, so server_ has to be constructed first; its place before
// bundle_ in the class ensures that.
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

// Members other than the action and the device keep their defaults. The bytes come from
// encodeRequest, so a comparison with this body does not check that encoder independently.
std::string helloBody(const vpnproto::Device& device) {
  vpnproto::Request hello;
  hello.Action = "hello";
  hello.Device = device;
  return vpnproto::encodeRequest(hello);
}

namespace {

// What a dialogue fed from a pipe prints after the risk notice, as literal
// bytes, one piece per stage; $NAME stands for a value of the run.
constexpr std::string_view kTranscript[] = {
    "\n"
    "固定目标：$ENDPOINT\n"
    "版本：$VERSION\n"
    "正在自动连接准入接口…\n"
    "\n"
    "本次提交：$OS/$ARCH · 用户 $USERNAME · UID $UID · GID $GID\n"
    "主机：$HOSTNAME\n"
    "uname：$UNAME\n",

    "\n"
    "mTLS 已验证 · 来源 IP：$IP\n"
    "$HELLO_MESSAGE\n"
    "员工工号：",

    "员工密码：",

    "\n"
    "$LOGIN_MESSAGE\n"
    "员工：$EMP_NO · $NAME · $DEPARTMENT\n"
    "本次仅完成准入接口访问，程序即将退出。\n",
};

// The text with each $NAME replaced by its value; values are not looked into.
std::string filledIn(std::string_view text,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    // A name runs over capitals and underscores and ends at anything else: in "$OS/$ARCH" the
    // first name stops at the slash, giving "OS".
    std::size_t end = i + 1;
    while (end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || text[end] == '_')) ++end;
    const std::string_view name = text.substr(i + 1, end - i - 1);
    for (const auto& [key, value] : values) {
      // Whole names are compared, so NAME does not match within USERNAME. A name missing from the
      // list adds nothing to the output.
      if (key == name) out += value;
    }
    // Goes on behind the name in the template, so a $ inside an inserted value is never expanded.
    i = end;
  }
  return out;
}

}  // namespace

std::string expectedOutput(const vpnproto::Bundle& bundle, const vpnproto::Device& device,
                           Stage stage, const HelloShown& hello, const LoginShown& login) {
  std::string transcript;
  // The stage's number is the index of its last piece, so Stage and kTranscript must keep the same
  // order. SecondPrompt is 2 and joins pieces 0, 1 and 2; the values for the outcome are then
  // unused and may be empty.
  for (int piece = 0; piece <= static_cast<int>(stage); ++piece) transcript += kTranscript[piece];
  // The risk notice is one constant, printed as a line; its text is checked
  // against literal bytes where the command line prints it.
  return std::string(vpnclient::kRiskNotice) + "\n" +
         filledIn(transcript, {{"ENDPOINT", bundle.Endpoint},
                               {"VERSION", bundle.Version},
                               {"OS", device.OS},
                               {"ARCH", device.Arch},
                               {"USERNAME", device.Username},
                               {"UID", device.UID},
                               {"GID", device.GID},
                               {"HOSTNAME", device.Hostname},
                               {"UNAME", device.Uname},
                               {"IP", hello.ip},
                               {"HELLO_MESSAGE", hello.message},
                               {"LOGIN_MESSAGE", login.message},
                               {"EMP_NO", login.empNo},
                               {"NAME", login.name},
                               {"DEPARTMENT", login.department}});
}

}  // namespace testsupport
