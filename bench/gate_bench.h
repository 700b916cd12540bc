// What the gate's benchmarks share (gate_alone.cpp, gate_store.cpp): their
// addresses, percentiles, whether the kernel holds an element, and the rows
// of their tables.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/common/ip_address.h"
#include "internal/vpnservice/gate/admission_set.h"
#include "internal/vpnservice/gate/nft_context.h"
#include "tests/support/gate_sets.h"

namespace gatebench {

// The nth address of a benchmark: IPv4 in 198.18.0.0/15, IPv6 in
// 2001:db8::/32, alternately.
inline common::IpAddress nthAddress(int n) {
  const std::string text =
      n % 2 == 0
          ? "198.18." + std::to_string((n / 2) / 256 % 256) + "." + std::to_string((n / 2) % 256)
          : "2001:db8::" + std::to_string(n / 2 / 65536) + ":" + std::to_string(n / 2 % 65536);
  return *common::parseIpAddress(text);
}

inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

// Whether the gate's set holds the address, asked through `nft`, a context
// of the benchmark's own.
inline bool present(vpnservice::NftContext& nft, const common::IpAddress& address) {
  using namespace vpnservice;
  const std::string set = address.v4 ? std::string(kGateSetV4) : std::string(kGateSetV6);
  return nft
      .run("looking", {"get element inet " + std::string(kGateTable) + " " + set + " { " +
                       address.text() + " }"})
      .has_value();
}

// Fails unless the gate's two sets hold `count` elements in all.
inline vpnproto::Status expectHeld(vpnservice::NftContext& nft, int count) {
  using namespace vpnservice;
  std::size_t held = 0;
  for (std::string_view name : {kGateSetV4, kGateSetV6}) {
    vpnproto::Result<std::vector<std::string>> elements = gateElements(nft, name);
    if (!elements) return elements.error();
    held += elements->size();
  }
  if (held == static_cast<std::size_t>(count)) return std::nullopt;
  return vpnproto::Error{"the sets hold " + std::to_string(held) + " elements, not " +
                         std::to_string(count)};
}

// The full syncs' rows: the first run into empty sets, the others over full
// ones, with their target.
inline void printSyncs(const char* intoEmpty, const char* overFull,
                       const std::vector<double>& syncs) {
  const std::vector<double> over(syncs.begin() + 1, syncs.end());
  std::printf("  %-52s %10s %10s   %s\n", "", "median", "max", "target");
  std::printf("  %-52s %7.1f ms %7.1f ms   < 1 s  %s\n", intoEmpty, syncs[0], syncs[0],
              syncs[0] < 1000 ? "met" : "MISSED");
  std::printf("  %-52s %7.1f ms %7.1f ms   < 1 s  %s\n", overFull, percentile(over, 0.5),
              percentile(over, 1), percentile(over, 1) < 1000 ? "met" : "MISSED");
}

// The single changes' rows: all of them, then the grants and the ends
// apart, each with its count and target.
inline void printChanges(const char* allName, const char* grantsName, const char* endsName,
                         const std::vector<double>& grants, const std::vector<double>& ends) {
  std::vector<double> all = grants;
  all.insert(all.end(), ends.begin(), ends.end());
  std::printf("  %-52s %10s %10s\n", "", "p50", "p99");
  for (const auto& [name, values] :
       {std::pair{allName, all}, std::pair{grantsName, grants}, std::pair{endsName, ends}}) {
    const std::string label = std::string(name) + " (" + std::to_string(values.size()) + ")";
    std::printf("  %-52s %7.2f ms %7.2f ms   p99 < 1 s  %s\n", label.c_str(),
                percentile(values, 0.5), percentile(values, 0.99),
                percentile(values, 0.99) < 1000 ? "met" : "MISSED");
  }
}

inline int parseCount(const char* text, int fallback) {
  int value = fallback;
  if (text) std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

}  // namespace gatebench
