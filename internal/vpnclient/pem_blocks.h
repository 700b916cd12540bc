// pemBlocks splits a text into its PEM blocks (RFC 7468): the type from the
// BEGIN line, whether the block carries headers (as encrypted PEM does), and
// the decoded bytes. Text around and between blocks is passed over, and so is
// a block whose content does not decode, as if it were text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vpnclient {

struct PemBlock {
  std::string type;
  bool hasHeaders = false;
  std::string bytes;
};

std::vector<PemBlock> pemBlocks(std::string_view text);

}  // namespace vpnclient
