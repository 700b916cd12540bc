// Helpers for tests of the whole access dialogue: a TLS test server with a
// fresh CA, a bundle that reaches it with an ECDSA client certificate, the
// answers of a well-behaved access service, and the exact text a dialogue
// prints up to a given point.
#pragma once

#include <string>
#include <vector>

#include "internal/vpnproto/records.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace testsupport {

class DialogueServer {
 public:
  DialogueServer();
  void script(std::vector<Answer> answers) { server_.script(std::move(answers)); }
  TlsTestServer& tls() { return server_; }
  // Endpoint, client certificate and key, version "v-test", the test CA.
  const vpnproto::Bundle& bundle() const { return bundle_; }

 private:
  TlsTestServer server_;
  vpnproto::Bundle bundle_;
};

// Status 200 with the JSON reply of a "hello" and of a "login".
Answer helloAnswer(const std::string& message, const std::string& challenge, const std::string& ip);
Answer loginAnswer(const std::string& message, const std::string& empNo, const std::string& name,
                   const std::string& department);

// The JSON body of the "hello" request that carries a device.
std::string helloBody(const vpnproto::Device& device);

// How far a dialogue got before it returned.
enum class Stage { DeviceSummary, FirstPrompt, SecondPrompt, Outcome };

struct HelloShown {
  std::string ip, message;
};
struct LoginShown {
  std::string message, empNo, name, department;
};

// Everything a dialogue fed from a pipe prints up to and including stage.
std::string expectedOutput(const vpnproto::Bundle& bundle, const vpnproto::Device& device,
                           Stage stage, const HelloShown& hello, const LoginShown& login);

}  // namespace testsupport
