/*
 * A TLS server inside the test process that plays scripted answers and records what clients send.
 * One thread accepts connections and gives each its own thread, which shakes hands, reads requests
 * and takes the next Answer from a queue shared by all connections. The threads and the test meet
 * in State, whose mutex guards the queue and the records. Destruction wakes the blocked threads
 * and joins them before the listener and context are freed. Two helpers at the end compress bodies
 * for answers.
 */
#include "tests/support/tls_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testsupport {

// Adds the headers as given, each without its CRLF, then a Content-Length that fits the body:
// status 200 with "{}" gets "Content-Length: 2". An answer with a wrong or absent length has to be
// made with raw().
Answer Answer::http(int status, std::string_view body, std::vector<std::string> headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const std::string& header : headers) head += header + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return raw(head + std::string(body));
}

Answer Answer::raw(std::string bytes) { return Answer{{Piece{std::move(bytes)}}}; }

Answer& Answer::then(std::string bytes) {
  pieces.push_back(Piece{std::move(bytes)});
  return *this;
}

Answer& Answer::pause(std::chrono::milliseconds duration) {
  // A pause belongs to the piece before it. With no piece yet, an empty one carries it, which
  // delays the first byte; repeated pauses add up.
  if (pieces.empty()) pieces.push_back(Piece{});
  pieces.back().pauseAfter += duration;
  return *this;
}

Answer& Answer::end(Ending how) {
  ending = how;
  return *this;
}

struct TlsTestServer::State {
  // These four are set before the accept thread starts and do not change while threads run, so
  // they are read without the mutex.
  SSL_CTX* context = nullptr;
  int listener = -1;
  int port = 0;
  bool resetBeforeHandshake = false;

  // Guards the members from stopping to threads. The acceptor handle is used only by the
  // constructor and destructor.
  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::deque<Answer> answers;
  std::vector<RecordedRequest> requests;
  std::vector<ClientHello> hellos;
  // Counts completed handshakes, while connections below counts accepted sockets, so a connection
  // that is reset early or fails in TLS shows up only in the latter.
  int handshakes = 0;
  int clientCertificates = 0;
  int connections = 0;
  std::vector<int> sockets;  // open connections, closed by their own thread
  std::vector<std::thread> threads;
  std::thread acceptor;

  // Waits for the time given or until the server stops; false once stopping.
  bool wait(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // The predicate covers both spurious wake-ups and a stop that came before the wait began, so a
    // stopping server does not sit out the duration.
    return !stopped.wait_for(lock, duration, [&] { return stopping; });
  }
};

namespace {

using State = TlsTestServer::State;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

// Reads big-endian 16-bit numbers, as TLS sends them: the bytes 0x13 0x01 give 0x1301. A single
// byte left at the end is ignored.
std::vector<std::uint16_t> pairsOfBytes(const unsigned char* data, size_t length) {
  std::vector<std::uint16_t> values;
  for (size_t i = 0; i + 1 < length; i += 2) values.push_back((data[i] << 8) | data[i + 1]);
  return values;
}

// OpenSSL calls this before it negotiates anything, so a hello is recorded even when the handshake
// then fails. The data pointers lead into OpenSSL's memory, so the values are copied.
int recordClientHello(SSL* ssl, int*, void* argument) {
  auto* state = static_cast<State*>(argument);
  ClientHello hello;
  const unsigned char* data = nullptr;
  size_t length = SSL_client_hello_get0_ciphers(ssl, &data);
  hello.cipherSuites = pairsOfBytes(data, length);
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &data, &length) == 1 &&
      length >= 2) {
    // The extension begins with the two-byte length of its list, which is not a group.
    hello.groups = pairsOfBytes(data + 2, length - 2);
  }
  // server_name: list length, name type, name length, name.
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &data, &length) == 1 && length >= 5) {
    // Skips 2 + 1 + 2 bytes before the name: for "localhost" the extension is 14 bytes long, and
    // the last 9 are the name.
    hello.serverName.assign(reinterpret_cast<const char*>(data + 5), length - 5);
  }
  int* extensions = nullptr;
  size_t count = 0;
  if (SSL_client_hello_get1_extensions_present(ssl, &extensions, &count) == 1) {
    hello.extensions.assign(extensions, extensions + count);
    // The get1 call allocates the array and leaves it to the caller to free.
    OPENSSL_free(extensions);
  }
  std::lock_guard lock(state->mutex);
  state->hellos.push_back(std::move(hello));
  return SSL_CLIENT_HELLO_SUCCESS;
}

void resetConnection(int socket) {
  // Lingering switched on with a time of zero makes a later close() send a reset instead of an
  // orderly end. Nothing happens on the wire until serve() closes the socket.
  linger option{1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

// Reads one request: the head up to the empty line, then a body of the
// declared length. False when the connection ends first.
bool readRequest(SSL* ssl, std::string& buffer, RecordedRequest& request) {
  char chunk[4096];
  size_t headEnd;
  // The buffer belongs to the connection, not the request: bytes read past the end of one request
  // stay in it and begin the next.
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    const int read = SSL_read(ssl, chunk, sizeof chunk);
    if (read <= 0) return false;
    buffer.append(chunk, read);
  }
  const std::string head = buffer.substr(0, headEnd);
  buffer.erase(0, headEnd + 4);
  size_t lineStart = 0;
  size_t bodyLength = 0;
  // The head was cut before its last CRLF, so its final line ends at head.size(). For a head of 23
  // bytes whose second line starts at 16, that line ends at 23 and lineStart becomes 25, which
  // ends the loop.
  while (lineStart <= head.size()) {
    size_t lineEnd = head.find("\r\n", lineStart);
    if (lineEnd == std::string::npos) lineEnd = head.size();
    const std::string line = head.substr(lineStart, lineEnd - lineStart);
    if (lineStart == 0) {
      request.requestLine = line;
    } else {
      request.headers.push_back(line);
      // Matches only this spelling at the start of a line; 15 is the length of "Content-Length:",
      // and stoul skips the blank after it. Without a match the body is taken as empty.
      if (line.rfind("Content-Length:", 0) == 0) bodyLength = std::stoul(line.substr(15));
    }
    lineStart = lineEnd + 2;
  }
  while (buffer.size() < bodyLength) {
    const int read = SSL_read(ssl, chunk, sizeof chunk);
    if (read <= 0) return false;
    buffer.append(chunk, read);
  }
  request.body = buffer.substr(0, bodyLength);
  buffer.erase(0, bodyLength);
  return true;
}

// Plays one answer; false when the connection is to end.
bool play(State& state, SSL* ssl, int socket, const Answer& answer) {
  for (const Answer::Piece& piece : answer.pieces) {
    // Empty pieces exist only to hold a pause and have nothing to write.
    if (!piece.bytes.empty() &&
        SSL_write(ssl, piece.bytes.data(), static_cast<int>(piece.bytes.size())) <= 0) {
      return false;
    }
    // A false from wait() means the server is stopping, so the rest of the answer is dropped.
    if (piece.pauseAfter.count() > 0 && !state.wait(piece.pauseAfter)) return false;
  }
  switch (answer.ending) {
    case Ending::KeepOpen:
      return true;
    case Ending::Close:
      // Sends the TLS close notice, so the client can tell this end from a cut connection; serve()
      // then closes the socket.
      SSL_shutdown(ssl);
      return false;
    case Ending::Reset:
      resetConnection(socket);
      return false;
    case Ending::Hang:
      // Keeps the connection open and silent until the destructor wakes it, with an hour as the
      // upper limit.
      state.wait(std::chrono::hours(1));
      return false;
  }
  return false;
}

void converse(State& state, int socket, int connection) {
  SSL* ssl = SSL_new(state.context);
  SSL_set_fd(ssl, socket);
  if (SSL_accept(ssl) == 1) {
    {
      std::lock_guard lock(state.mutex);
      ++state.handshakes;
      // The get1 call returns a reference of its own, which has to be freed; only the presence of
      // a certificate is counted.
      if (X509* peer = SSL_get1_peer_certificate(ssl)) {
        ++state.clientCertificates;
        X509_free(peer);
      }
    }
    std::string buffer;
    for (;;) {
      RecordedRequest request;
      request.connection = connection;
      if (!readRequest(ssl, buffer, request)) break;
      Answer answer;
      {
        std::lock_guard lock(state.mutex);
        // Recorded before the queue is looked at, so a request that finds no scripted answer is
        // still seen by the test; its connection then ends.
        state.requests.push_back(request);
        if (state.answers.empty()) break;
        answer = std::move(state.answers.front());
        state.answers.pop_front();
      }
      // Played after the lock is released: State::wait() takes the same mutex, and a slow answer
      // must not hold up the accessors or other connections.
      if (!play(state, ssl, socket, answer)) break;
    }
  }
  SSL_free(ssl);
  ERR_clear_error();
}

void serve(State& state, int socket, int connection) {
  // Closes without any TLS, so no hello or handshake is recorded, just the connection.
  if (state.resetBeforeHandshake) {
    resetConnection(socket);
  } else {
    converse(state, socket, connection);
  }
  std::lock_guard lock(state.mutex);
  // The socket leaves the list and is closed under one lock. Otherwise the destructor could shut
  // down a descriptor number that had already been given to something else.
  std::erase(state.sockets, socket);
  close(socket);
}

void acceptLoop(State& state) {
  for (;;) {
    const int socket = accept(state.listener, nullptr, nullptr);
    std::lock_guard lock(state.mutex);
    // The flag is checked after accept() under the lock, so a connection that slips in during the
    // stop is closed and gets no thread. The destructor's shutdown of the listener makes a blocked
    // accept() fail and ends the loop.
    if (socket < 0 || state.stopping) {
      if (socket >= 0) close(socket);
      return;
    }
    // Numbers start at 1 and are copied into the requests, which lets a test see whether two
    // requests shared a connection.
    const int connection = ++state.connections;
    state.sockets.push_back(socket);
    state.threads.emplace_back([&state, socket, connection] { serve(state, socket, connection); });
  }
}

// The caller owns the returned certificate and has to free it.
X509* readCertificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  check(certificate != nullptr, "reading a certificate");
  return certificate;
}

SSL_CTX* makeContext(const ServerOptions& options, State* state) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  check(context != nullptr, "SSL_CTX_new");
  SSL_CTX_set_security_level(context, 0);  // so that TLS 1.0 can be offered when asked
  SSL_CTX_set_min_proto_version(context, options.minVersion);
  SSL_CTX_set_max_proto_version(context, options.maxVersion);
  // Applies to TLS 1.2 and older; the TLS 1.3 suites are set separately and keep their defaults.
  SSL_CTX_set_cipher_list(context, "ALL:@SECLEVEL=0");
  X509* cert = readCertificate(options.credential.certPem);
  BIO* keyBio = BIO_new_mem_buf(options.credential.keyPem.data(),
                                static_cast<int>(options.credential.keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  check(cert && key && SSL_CTX_use_certificate(context, cert) == 1 &&
            SSL_CTX_use_PrivateKey(context, key) == 1,
        "server certificate");
  // The context holds its own references to both, so these are released.
  X509_free(cert);
  EVP_PKEY_free(key);
  // Without a client CA the server does not ask for a client certificate.
  if (!options.clientCaPem.empty()) {
    X509* ca = readCertificate(options.clientCaPem);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(context), ca);
    // The CA in the store decides which client certificates verify, while this name is only what
    // the server announces as an acceptable issuer. A separate acceptableIssuerPem makes the two
    // differ.
    X509* named =
        options.acceptableIssuerPem.empty() ? ca : readCertificate(options.acceptableIssuerPem);
    SSL_CTX_add_client_CA(context, named);
    if (named != ca) X509_free(named);
    X509_free(ca);
    // With SSL_VERIFY_PEER alone a client may go without a certificate, though one it sends must
    // verify; the second flag makes a missing one fail the handshake.
    SSL_CTX_set_verify(context,
                       options.requireClientCertificate
                           ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT
                           : SSL_VERIFY_PEER,
                       nullptr);
  }
  SSL_CTX_set_client_hello_cb(context, recordClientHello, state);
  return context;
}

}  // namespace

TlsTestServer::TlsTestServer(ServerOptions options) : state_(std::make_shared<State>()) {
  // The client under test may close while the server still writes (a flood
  // it stops reading): the server must meet EPIPE, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  state_->resetBeforeHandshake = options.resetBeforeHandshake;
  state_->context = makeContext(options, state_.get());
  state_->listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(state_->listener, 16) == 0,
        "listening on 127.0.0.1");
  socklen_t length = sizeof address;
  // The address was bound with port 0, so the kernel chose the port and getsockname() tells which.
  getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  state_->port = ntohs(address.sin_port);
  // Started last, when everything it reads is set. The socket is listening already, so a client
  // may connect as soon as the constructor returns. The raw pointer holds because the destructor
  // joins the thread.
  state_->acceptor = std::thread([state = state_.get()] { acceptLoop(*state); });
}

TlsTestServer::~TlsTestServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Shutting the sockets down wakes threads blocked in accept() or in reads and writes. The
    // listener is closed only after the join, so its number cannot be reused while the accept loop
    // still uses it.
    shutdown(state_->listener, SHUT_RDWR);
    for (int socket : state_->sockets) shutdown(socket, SHUT_RDWR);
  }
  state_->stopped.notify_all();
  // The accept loop starts no thread once stopping, so after it has ended the
  // list of connection threads is final.
  state_->acceptor.join();
  // Joined without the mutex, because the connection threads need it to finish in serve().
  for (std::thread& thread : state_->threads) thread.join();
  close(state_->listener);
  SSL_CTX_free(state_->context);
}

int TlsTestServer::port() const { return state_->port; }

// The host is the caller's choice, so the same server can be reached under different names; the
// path is appended as it is and brings its own slash.
std::string TlsTestServer::url(std::string_view host, std::string_view path) const {
  return "https://" + std::string(host) + ":" + std::to_string(state_->port) + std::string(path);
}

void TlsTestServer::script(std::vector<Answer> answers) {
  std::lock_guard lock(state_->mutex);
  // Replaces answers not yet played instead of adding to them; the records of earlier requests
  // stay.
  state_->answers.assign(answers.begin(), answers.end());
}

std::vector<RecordedRequest> TlsTestServer::requests() const {
  // Returns a copy made under the lock, as connection threads may be adding to the list; the other
  // record accessors do the same.
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<ClientHello> TlsTestServer::clientHellos() const {
  std::lock_guard lock(state_->mutex);
  return state_->hellos;
}

int TlsTestServer::handshakes() const {
  std::lock_guard lock(state_->mutex);
  return state_->handshakes;
}

int TlsTestServer::clientCertificates() const {
  std::lock_guard lock(state_->mutex);
  return state_->clientCertificates;
}

int TlsTestServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

// Compresses the piece repeated the given number of times without building the expanded text in
// memory, so a small answer can unpack to a very large one.
std::string gzip(std::string_view piece, std::size_t times) {
  z_stream stream{};
  check(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK,
      "deflateInit2");
  std::string out;
  char buffer[1 << 14];
  for (std::size_t left = times;;) {
    // The next copy is handed over only when the last one is used up, since deflate may stop early
    // when the output buffer is full.
    if (stream.avail_in == 0 && left > 0) {
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      stream.avail_in = static_cast<uInt>(piece.size());
      --left;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    // Z_FINISH waits until the last copy is consumed. With times at 2 and copies taken in one call
    // each, two rounds feed data and the third finishes; with 0 the first round does, giving a
    // valid empty stream.
    const int flush = left == 0 && stream.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH;
    const int result = deflate(&stream, flush);
    // avail_out is the space left over: of 16384 bytes with 16000 still free, 384 are appended.
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_STREAM_END) break;
    // Z_BUF_ERROR only says that no progress was possible in this call, so the loop goes on.
    check(result == Z_OK || result == Z_BUF_ERROR, "deflate");
  }
  deflateEnd(&stream);
  return out;
}

// Writes the zlib format, with its header and checksum, which is what HTTP means by the "deflate"
// coding.
std::string deflate(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  check(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  Z_BEST_COMPRESSION) == Z_OK,
        "compress2");
  // compressBound gave the worst case; compress2 has since put the real length in size, so the
  // unused tail is cut off.
  out.resize(size);
  return out;
}

}  // namespace testsupport
