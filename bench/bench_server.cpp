// A loopback HTTPS server for the benchmark: TLS with client certificates
// required, HTTP/1.1 with keep-alive, one connection at a time. It answers a
// body whose action is "login" with a login reply and any other body with a
// hello reply, and counts completed TLS handshakes in a file, so the
// benchmark can tell how many each client run made.
//
//   bench-server PORT CERT KEY CLIENT_CA COUNT_FILE
//
// Prints "ready" on standard output once it listens; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench-server: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

const std::string kHelloReply =
    R"({"message":"bench hello","challenge":"c-0123456789abcdef","ip":"127.0.0.1"})";
const std::string kLoginReply =
    R"({"message":"bench login","emp_no":"E1001","name":"Bench","department":"QA"})";

void writeCount(const char* path, unsigned long count) {
  std::ofstream(path, std::ios::trunc) << count << '\n';
}

// Reads one request into head and body; false at the end of the connection
// or on anything it does not take.
bool readRequest(SSL* ssl, std::string& pending, std::string& head, std::string& body) {
  char buffer[16384];
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > 65536) return false;
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  head = pending.substr(0, end + 2);
  pending.erase(0, end + 4);
  std::size_t length = 0;
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  }
  if (length > 65536) return false;
  while (pending.size() < length) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  body = pending.substr(0, length);
  pending.erase(0, length);
  return true;
}

void serve(SSL* ssl) {
  std::string pending, head, body;
  while (readRequest(ssl, pending, head, body)) {
    const std::string& reply =
        body.find(R"("action":"login")") != std::string::npos ? kLoginReply : kHelloReply;
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(reply.size()) + "\r\nConnection: keep-alive\r\n\r\n" +
                         reply;
    if (SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) <= 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) die("usage: bench-server PORT CERT KEY CLIENT_CA COUNT_FILE");
  const char* countFile = argv[5];

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) die("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, argv[2]) != 1) die("server certificate");
  if (SSL_CTX_use_PrivateKey_file(ctx, argv[3], SSL_FILETYPE_PEM) != 1) die("server key");
  if (SSL_CTX_load_verify_locations(ctx, argv[4], nullptr) != 1) die("client CA");
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(argv[4]);
  if (!names) die("client CA names");
  SSL_CTX_set_client_CA_list(ctx, names);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("bind");
  if (listen(listener, 16) != 0) die("listen");

  unsigned long handshakes = 0;
  writeCount(countFile, handshakes);
  std::printf("ready\n");
  std::fflush(stdout);

  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      writeCount(countFile, ++handshakes);
      serve(ssl);
      SSL_shutdown(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    close(fd);
  }
}
