#include "internal/vpnclient/arguments.h"

namespace vpnclient {

std::vector<std::string> processArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace vpnclient
