// The bundle text of the test build of gatepass: read from the file that the
// environment variable GATEPASS_TEST_BUNDLE names, so tests can run the real
// program against certificates made at test time. Only the test build links
// this; the shipped program carries its bundle text built in.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/vpnclient/bundle_text.h"

namespace vpnclient {

std::string_view bundleText() {
  static const std::string text = [] {
    const char* path = std::getenv("GATEPASS_TEST_BUNDLE");
    if (path == nullptr) return std::string();
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }();
  return text;
}

}  // namespace vpnclient
