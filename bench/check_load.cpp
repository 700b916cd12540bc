// check_load: requests through a gateway for bench/service-checks, over
// plain HTTP/1.1 on 127.0.0.1, as employees' machines make them:
//
//   check_load PORT SOURCES CONNECTIONS SECONDS [PATH]
//
// CONNECTIONS connections kept alive, spread over the SOURCES addresses
// 127.0.0.3 and up (each connection binds its own), each sending GET PATH
// (default /) and waiting for its answer, again and again, for SECONDS.
// Prints one line of JSON: the answers that came within the time, their
// rate, p50 and p99, and how many were not 200 (or 204).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connectFrom(const std::string& source, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads one answer (headers, then the body Content-Length gives); its
// status, or 0 when the connection ended.
int readAnswer(int fd, std::string& held) {
  for (;;) {
    const std::size_t end = held.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::size_t length = 0;
      const std::size_t field = held.find("\r\nContent-Length: ");
      if (field != std::string::npos && field < end)
        length = std::strtoul(&held[field + 18], nullptr, 10);
      if (held.size() >= end + 4 + length) {
        const int status = std::atoi(held.c_str() + 9);
        held.erase(0, end + 4 + length);
        return status;
      }
    }
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) return 0;
    held.append(buffer, static_cast<std::size_t>(count));
  }
}

struct Counts {
  std::vector<double> micros;
  long refused = 0;
};

void client(const std::string& source, int port, const std::string& path, Clock::time_point until,
            Counts& counts) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: intranet\r\n\r\n";
  int fd = -1;
  std::string held;
  while (Clock::now() < until) {
    if (fd < 0) {
      fd = connectFrom(source, port);
      held.clear();
      if (fd < 0) return;
    }
    const auto started = Clock::now();
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      close(fd);
      fd = -1;
      continue;
    }
    const int status = readAnswer(fd, held);
    const auto done = Clock::now();
    if (status == 0) {
      close(fd);
      fd = -1;
      continue;
    }
    if (done > until) break;
    counts.micros.push_back(std::chrono::duration<double, std::micro>(done - started).count());
    if (status != 200 && status != 204) ++counts.refused;
  }
  if (fd >= 0) close(fd);
}

double percentile(std::vector<double>& values, double share) {
  if (values.empty()) return 0;
  const auto at =
      values.begin() + static_cast<long>(share * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: check_load PORT SOURCES CONNECTIONS SECONDS [PATH]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int sources = std::max(1, std::atoi(argv[2]));
  const int connections = std::max(1, std::atoi(argv[3]));
  const double seconds = std::atof(argv[4]);
  const std::string path = argc == 6 ? argv[5] : "/";
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
  std::vector<Counts> counts(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    const std::string source = "127.0.0." + std::to_string(3 + c % sources);
    threads.emplace_back(client, source, port, path, until,
                         std::ref(counts[static_cast<std::size_t>(c)]));
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<double> all;
  long refused = 0;
  for (Counts& each : counts) {
    all.insert(all.end(), each.micros.begin(), each.micros.end());
    refused += each.refused;
  }
  const double p50 = percentile(all, 0.50);
  const double p99 = percentile(all, 0.99);
  std::printf(
      "{\"connections\":%d,\"sources\":%d,\"answers\":%zu,\"rate\":%.0f,\"p50_us\":%.0f,"
      "\"p99_us\":%.0f,\"not_200\":%ld}\n",
      connections, sources, all.size(), static_cast<double>(all.size()) / seconds, p50, p99,
      refused);
  return 0;
}
