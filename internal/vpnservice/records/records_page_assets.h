// The records page as the browser gets it: one HTML document, its style
// sheet and its script, the files in records/page/ built into the program
// (cmake/EmbedText.cmake), so that the page needs nothing from anywhere else
// (no framework, no font, no third-party script).
// The script builds every element that holds a record's text with
// textContent, never from markup, so a record's text is shown, never run.
#pragma once

#include <string_view>

namespace vpnservice {

extern const std::string_view kPageHtml;
extern const std::string_view kPageCss;
extern const std::string_view kPageJs;

}  // namespace vpnservice
