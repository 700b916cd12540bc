#include "internal/vpnservice/https_server.h"

#include <httplib.h>

#include <chrono>
#include <ctime>

#include "internal/vpnclient/endpoint.h"
#include "internal/vpnclient/key_pair.h"
#include "internal/vpnclient/quoted_text.h"
#include "internal/vpnclient/secret.h"
#include "internal/vpnclient/trust_store.h"
#include "internal/vpnservice/reply_encoding.h"

namespace vpnservice {

namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string logLine(const httplib::Request& request, std::string_view action, int status) {
  return utcNow() + " " + vpnclient::quotedText(request.remote_addr) + " " +
         vpnclient::quotedText(request.method) + " " + vpnclient::quotedText(request.path) + " " +
         (action.empty() ? std::string("-") : vpnclient::quotedText(action)) + " " +
         std::to_string(status);
}

// Sets the answer. With closing, the connection ends once the answer is out:
// cpp-httplib keeps a connection open whatever the answer's headers say, and
// drops it only when writing the answer fails, so the body is written by a
// provider that reports a failure after writing all of it.
void respond(httplib::Response& response, int status, const vpnproto::Reply& reply, bool closing) {
  response.status = status;
  std::string body = encodeReply(reply);
  if (!closing) {
    response.set_content(body, "application/json; charset=utf-8");
    return;
  }
  response.set_header("Connection", "close");
  const std::size_t length = body.size();
  response.set_content_provider(
      length, "application/json; charset=utf-8",
      [body = std::move(body)](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size());
        return false;
      });
}

void respond(httplib::Response& response, const Answer& answer, bool closing) {
  respond(response, answer.Status, answer.Reply, closing);
}

// The TLS side: our certificate and key, TLS 1.2 or newer, and a client
// certificate required and checked against the client CA for client use.
bool setUpTls(SSL_CTX& context, const ServerCredentials& credentials, std::string& error) {
  vpnproto::Result<vpnclient::KeyPair> pair =
      vpnclient::loadKeyPair(credentials.CertPem, credentials.KeyPem);
  if (!pair) {
    error = "server certificate and key: " + pair.error().text;
    return false;
  }
  if (credentials.ClientCaPem.empty()) {
    error = "client CA: no certificate";
    return false;
  }
  vpnproto::Result<vpnclient::X509StorePtr> roots = vpnclient::trustRoots(credentials.ClientCaPem);
  if (!roots) {
    error = "client CA: no certificate";
    return false;
  }
  bool ok = SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) == 1 &&
            SSL_CTX_use_certificate(&context, pair->chain.front().get()) == 1 &&
            SSL_CTX_use_PrivateKey(&context, pair->key.get()) == 1;
  for (std::size_t i = 1; ok && i < pair->chain.size(); ++i) {
    ok = SSL_CTX_add1_chain_cert(&context, pair->chain[i].get()) == 1;
  }
  // Name the acceptable issuers, so that a client holding several
  // certificates knows which one to present.
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(roots->get());
  for (int i = 0; ok && i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* ca = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
      ok = SSL_CTX_add_client_CA(&context, ca) == 1;
    }
  }
  if (!ok) {
    error = vpnclient::opensslError("TLS setup");
    return false;
  }
  X509_VERIFY_PARAM_set_purpose(SSL_CTX_get0_param(&context), X509_PURPOSE_SSL_CLIENT);
  SSL_CTX_set_cert_store(&context, roots->release());
  SSL_CTX_set_verify(&context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return true;
}

}  // namespace

struct HttpsServer::State {
  State(const ServerCredentials& credentials, std::string& error)
      : server([&](SSL_CTX& context) { return setUpTls(context, credentials, error); }) {}

  httplib::SSLServer server;
  AccessService* service = nullptr;
  LogSink log;
};

HttpsServer::HttpsServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpsServer::~HttpsServer() = default;

vpnproto::Result<std::unique_ptr<HttpsServer>> HttpsServer::make(
    const ServerCredentials& credentials, AccessService& service, LogSink log) {
  std::string error;
  auto state = std::make_unique<State>(credentials, error);
  if (!state->server.is_valid()) {
    return vpnproto::fail(error.empty() ? "TLS setup failed" : error);
  }
  state->service = &service;
  state->log = std::move(log);
  State& s = *state;
  httplib::SSLServer& server = state->server;
  server.set_payload_max_length(kMaxBody);

  // Refusals that need no body are made before it is read.
  server.set_pre_routing_handler(
      [&s](const httplib::Request& request, httplib::Response& response) {
        vpnproto::Reply reply;
        int status = 0;
        if (request.method != "POST") {
          status = 405;
          reply.Message = messages::kMethod;
          response.set_header("Allow", "POST");
        } else if (request.path != vpnclient::kAccessPath) {
          status = 404;
          reply.Message = messages::kNotFound;
        } else {
          return HandlerResponse::Unhandled;
        }
        respond(response, status, reply, true);
        s.log(logLine(request, "", status));
        return HandlerResponse::Handled;
      });

  server.Post(std::string(vpnclient::kAccessPath),
              [&s](const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader& read) {
                std::string body;
                bool tooLarge = false;
                const bool whole = read([&](const char* data, std::size_t length) {
                  if (length > kMaxBody - body.size()) {
                    tooLarge = true;
                    return false;
                  }
                  body.append(data, length);
                  return true;
                });
                // The library has already judged a declared length over the limit (413)
                // or a body it could not read (400); then the body was not read whole.
                if (!whole || tooLarge) {
                  vpnclient::wipe(body);
                  const bool over = tooLarge || response.status == 413;
                  const Answer answer =
                      refusal(over ? 413 : 400, over ? messages::kTooLarge : messages::kBadRequest);
                  respond(response, answer, true);
                  s.log(logLine(request, "", answer.Status));
                  return;
                }
                const Answer answer = s.service->handle(body, request.remote_addr);
                respond(response, answer, false);
                s.log(logLine(request, answer.Action, answer.Status));
              });

  // Requests the library refuses itself, such as a malformed request line,
  // still get a JSON message and a log line.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [&s](const httplib::Request& request, httplib::Response& response) {
        if (response.has_header("Content-Type")) return HandlerResponse::Unhandled;
        vpnproto::Reply reply;
        reply.Message = messages::kBadRequest;
        // A method the library does not know fails as a malformed request.
        if (response.status == 400 && !request.method.empty() && request.method != "POST") {
          response.status = 405;
          reply.Message = messages::kMethod;
          response.set_header("Allow", "POST");
        }
        respond(response, response.status, reply, true);
        s.log(logLine(request, "", response.status));
        return HandlerResponse::Handled;
      }));

  server.set_exception_handler(
      [&s](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
        vpnproto::Reply reply;
        reply.Message = messages::kInternal;
        respond(response, 500, reply, true);
        s.log(logLine(request, "", 500));
      });
  return std::unique_ptr<HttpsServer>(new HttpsServer(std::move(state)));
}

vpnproto::Result<int> HttpsServer::bind(const std::string& address, int port) {
  httplib::SSLServer& server = state_->server;
  if (port == 0) {
    const int bound = server.bind_to_any_port(address);
    if (bound < 0) return vpnproto::fail("cannot listen on " + address);
    return bound;
  }
  if (!server.bind_to_port(address, port)) {
    return vpnproto::fail("cannot listen on " + address + " port " + std::to_string(port));
  }
  return port;
}

vpnproto::Status HttpsServer::serve() {
  if (!state_->server.listen_after_bind()) return vpnproto::Error{"the server stopped on an error"};
  return std::nullopt;
}

void HttpsServer::stop() { state_->server.stop(); }

}  // namespace vpnservice
