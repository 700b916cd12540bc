#include "internal/vpnservice/net/http_listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "internal/vpnservice/net/network.h"

namespace vpnservice {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain listener on a free loopback port, on network threads of its own.
class RunningListener {
 public:
  explicit RunningListener(ServerSettings settings)
      : log_(LogFormat::kText, [](std::string_view) {}), network_(settings, log_, metrics_) {
    ListenerSetup setup{
        "test",
        nullptr,
        {{"POST", "/echo",
          [](HttpRequest& request, const Peer&, HttpDone done) {
            done(jsonAnswer(200, "{\"bytes\":" + std::to_string(request.body.size()) + "}"), {});
          }}},
        [](Refusal refusal) { return jsonAnswer(statusOf(refusal), "{}"); }};
    port_ = *network_.listen("127.0.0.1", 0, std::move(setup));
    thread_ = std::thread([this] { network_.run([](ProcessSignal) {}); });
  }
  ~RunningListener() {
    network_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  ServiceLog log_;
  Metrics metrics_{100};
  Network network_;
  int port_ = 0;
  std::thread thread_;
};

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Sends a request whose declared body is over the limit, then goes on
// sending `chunk` bytes every `pause` until the server resets the
// connection. The answer comes first, then the end of the server's sending
// side; the reset says the server has stopped draining. Returns what the
// client read and how long the server let it send.
struct Refused {
  std::string read;
  std::chrono::milliseconds sending{0};
};
Refused sendPastARefusal(int port, std::size_t chunk, std::chrono::milliseconds pause) {
  const int fd = connectTo(port);
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
  EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  Refused refused;
  const std::string bytes(chunk, 'x');
  const Clock::time_point start = Clock::now();
  bool reading = true;
  while (Clock::now() - start < 20s) {
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN && errno != EWOULDBLOCK) {
      break;  // reset: the server no longer reads
    }
    if (!reading) {
      std::this_thread::sleep_for(pause);
      continue;
    }
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(pause.count())) > 0) {
      char buffer[4096];
      const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count > 0) refused.read.append(buffer, static_cast<std::size_t>(count));
      if (count == 0) reading = false;
      if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    }
  }
  refused.sending = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  ::close(fd);
  return refused;
}

TEST(HttpListener, ARefusedClientIsCutOffOnceItSendsPastTheDrainBound) {
  ServerSettings settings;
  settings.maxBodyBytes = 1024;
  settings.maxDrainBytes = 8192;
  settings.lingerTimeout = 10s;  // the bound in bytes, not the time, must end it
  RunningListener listener(settings);
  const Refused refused = sendPastARefusal(listener.port(), 4096, 10ms);
  EXPECT_TRUE(refused.read.starts_with("HTTP/1.1 413")) << refused.read;
  EXPECT_LT(refused.sending, 5s);
}

TEST(HttpListener, ARefusedClientIsCutOffAtTheLingerDeadline) {
  ServerSettings settings;
  settings.maxBodyBytes = 1024;
  settings.maxDrainBytes = 1 << 30;  // the time, not the bound in bytes, must end it
  settings.lingerTimeout = 300ms;
  RunningListener listener(settings);
  const Refused refused = sendPastARefusal(listener.port(), 1, 50ms);
  EXPECT_TRUE(refused.read.starts_with("HTTP/1.1 413")) << refused.read;
  EXPECT_GE(refused.sending, 250ms);
  EXPECT_LT(refused.sending, 5s);
}

}  // namespace
}  // namespace vpnservice
