#include "tests/support/raw_tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "internal/vpnclient/key_pair.h"
#include "internal/vpnclient/trust_store.h"

namespace testsupport {

int connectFrom(std::string_view source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, std::string(source).c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Long enough for a login's password hash on a loaded two-core machine
  // or under the sanitizers; only a test that is failing waits it out.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

RawTls::RawTls(int port, const TlsOptions& options) : context_(SSL_CTX_new(TLS_client_method())) {
  signal(SIGPIPE, SIG_IGN);
  if (options.certificate) {
    const Credential& credential =
        options.credential != nullptr ? *options.credential : clientCredential();
    vpnclient::KeyPair pair = *vpnclient::loadKeyPair(credential.certPem, credential.keyPem);
    SSL_CTX_use_certificate(context_, pair.chain.front().get());
    SSL_CTX_use_PrivateKey(context_, pair.key.get());
  }
  SSL_CTX_set_cert_store(context_, vpnclient::trustRoots(authority().certPem())->release());
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  if (options.maxVersion != 0) SSL_CTX_set_max_proto_version(context_, options.maxVersion);
  fd_ = connectFrom(options.source, port);
  if (!options.before.empty()) {
    const int noDelay = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  }
  for (const std::string& piece : options.before) {
    if (fd_ < 0 || ::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL) !=
                       static_cast<ssize_t>(piece.size())) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ssl_ = SSL_new(context_);
  SSL_set_fd(ssl_, fd_);
  if (options.session != nullptr) SSL_set_session(ssl_, options.session);
  handshaken_ = fd_ >= 0 && SSL_connect(ssl_) == 1;
}

RawTls::~RawTls() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
  if (fd_ >= 0) close(fd_);
}

bool RawTls::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const int written = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::pair<std::string, std::string> RawTls::answer() {
  std::size_t end;
  while ((end = held_.find("\r\n\r\n")) == std::string::npos && fill()) {
  }
  if (end == std::string::npos) return {};
  const std::string head = held_.substr(0, end);
  const std::size_t at = head.find("Content-Length: ");
  const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
  while (held_.size() < end + 4 + length && fill()) {
  }
  std::pair<std::string, std::string> result{head.substr(0, head.find("\r\n")),
                                             held_.substr(end + 4, length)};
  held_.erase(0, end + 4 + length);
  return result;
}

bool RawTls::closedByService() {
  if (fill() || !held_.empty()) return false;
  const bool timedOut = (errno == EAGAIN || errno == EWOULDBLOCK) &&
                        (lastError_ == SSL_ERROR_SYSCALL || lastError_ == SSL_ERROR_WANT_READ);
  return !timedOut;
}

bool RawTls::fill() {
  char buffer[4096];
  errno = 0;
  const int count = SSL_read(ssl_, buffer, sizeof buffer);
  if (count <= 0) {
    lastError_ = SSL_get_error(ssl_, count);
    return false;
  }
  held_.append(buffer, static_cast<std::size_t>(count));
  return true;
}

std::string postRequest(std::string_view path, std::string_view body, std::string_view headers) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace testsupport
