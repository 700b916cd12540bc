// The main of a test program whose tests change the packet filter: each
// test runs in a user and network namespace of its own, and fails with the
// reason where none can be made. Listing the tests needs none.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/network_namespace.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    if (vpnproto::Status error = enterNetworkNamespace()) {
      std::fprintf(stderr, "%s: cannot make a user and network namespace: %s\n", argv[0],
                   error->text.c_str());
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
