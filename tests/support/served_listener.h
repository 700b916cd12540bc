// ServedListener is one listener of the service's network side run in a
// test's own process: opened on a free port of 127.0.0.1 with the settings
// and setup given, its network threads running until it ends, its log lines
// kept (kept_lines.h) and its metrics at hand. For the network side's tests
// only: it needs the network library, which the tests' support library does
// not link.
#pragma once

#include <string>
#include <string_view>
#include <thread>

#include "internal/vpnservice/net/network.h"
#include "internal/vpnservice/net/server_tls.h"
#include "tests/support/kept_lines.h"
#include "tests/support/test_pki.h"

namespace testsupport {

class ServedListener {
 public:
  ServedListener(const vpnservice::ServerSettings& settings, vpnservice::ListenerSetup setup)
      : log_(vpnservice::LogFormat::kText, lines_.sink()), network_(settings, log_, metrics_) {
    port_ = *network_.listen("127.0.0.1", 0, std::move(setup));
    thread_ = std::thread([this] { network_.run([](vpnservice::ProcessSignal) {}); });
  }
  ~ServedListener() {
    network_.stop();
    thread_.join();
  }
  ServedListener(const ServedListener&) = delete;
  ServedListener& operator=(const ServedListener&) = delete;

  int port() const { return port_; }
  vpnservice::ServiceLog& log() { return log_; }
  const KeptLines& lines() const { return lines_; }
  std::string metrics() const { return metrics_.text(); }

 private:
  KeptLines lines_;
  vpnservice::ServiceLog log_;
  vpnservice::Metrics metrics_{100};
  vpnservice::Network network_;
  int port_ = 0;
  std::thread thread_;
};

// The access listener's TLS settings with the test CA's server certificate:
// client certificates of the test CA required.
inline vpnservice::TlsContextPtr testAccessTls() {
  const Credential server = authority().server();
  return std::move(
      *vpnservice::accessTlsContext({server.certPem, server.keyPem, authority().certPem()}));
}

}  // namespace testsupport
