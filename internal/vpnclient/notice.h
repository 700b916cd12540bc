// The fixed texts the operator reads: the risk notice shown by --help and at
// the start of every run, the usage text, and the command line's messages.
// Each multi-line text has no line feed after its last line, so printing it
// as a line ends it with exactly one.
#pragma once

#include <string_view>

namespace vpnclient {

extern const std::string_view kRiskNotice;  // 17 lines
extern const std::string_view kUsage;       // 3 lines, the first empty
extern const std::string_view kMissingBundleMessage;
extern const std::string_view kUnsupportedArgumentMessage;
extern const std::string_view kFailurePrefix;  // before the error's text
// Shown last in a console window of the program's own (console_window.h).
extern const std::string_view kPressEnterToClose;

}  // namespace vpnclient
