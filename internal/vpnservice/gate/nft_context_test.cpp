#include "internal/vpnservice/gate/nft_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vpnservice {
namespace {

TEST(NftError, SaysTheFirstErrorWithTheCommandItMarksOnOneLine) {
  const std::string elements =
      "198.51.100.2 timeout 60s, 198.51.100.3 timeout 60s, "
      "198.51.100.4 timeout 60s, 198.51.100.5 timeout 60s";
  const std::string many =
      "add table inet gatepass; add element inet gatepass admitted_v4 { " + elements + " }";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Error: Could not process rule: File exists\n"
       "add table inet gatepass; add set inet gatepass admitted_v4 { type ipv4_addr; flags "
       "timeout; }; flush set inet gatepass admitted_v4\n"
       "                              ^^^^^^^^^^^\n"
       "Error: Could not process rule: Invalid argument\n"
       "add table inet gatepass; add set inet gatepass admitted_v4 { type ipv4_addr; flags "
       "timeout; }; flush set inet gatepass admitted_v4\n"
       "                                                                                     "
       "           ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n",
       "act: Could not process rule: File exists "
       "(add set inet gatepass admitted_v4 { type ipv4_addr; flags timeout; }), and 1 more"},
      {"Error: Could not process rule: Invalid argument\n" + many + "\n" + std::string(25, ' ') +
           "^^^^^^^^^^^\n",
       "act: Could not process rule: Invalid argument (add element inet gatepass admitted_v4 { "
       "198.51.100.2 timeout 60s, 198.51.100.3 timeout 60s, 198.…)"},
      {"netlink: Error: cache initialization failed: Operation not permitted\n",
       "act: cache initialization failed: Operation not permitted"},
      {"", "act: nft failed without saying why"},
  };
  for (const auto& [errors, expected] : cases) {
    EXPECT_EQ(nftError("act", errors), expected) << errors;
  }
}

}  // namespace
}  // namespace vpnservice
