// terminalText makes text from outside safe to show on a terminal: it removes
// every control character (U+0000 to U+001F and U+007F to U+009F) and turns
// each byte that is not part of well-formed UTF-8 into U+FFFD. Everything
// else, U+2028, U+2029 and formatting characters included, stays in order.
#pragma once

#include <string>
#include <string_view>

namespace common {

std::string terminalText(std::string_view text);

}  // namespace common
