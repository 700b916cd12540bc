// Finds the bundle text in a built gatepass program, so that anyone can check
// which bundle a published program carries and rebuild it with that text.
//
// The build puts the text between two fixed markers (cmake/bundle_text.cpp.in):
//   GATEPASS-BUNDLE-BEGIN:<bundle text>:GATEPASS-BUNDLE-END
// Each marker must occur exactly once in the file, the begin marker first.
// The text between them must be a bundle text: Base64 characters, "=", CR
// and LF only, so that nothing else from an untrusted file ever reaches the
// terminal. An empty text (a build without a bundle) is returned as it is.
#pragma once

#include <string>
#include <string_view>

#include "internal/vpnproto/error.h"

namespace gatepasstools {

inline constexpr std::string_view kBundleBeginMarker = "GATEPASS-BUNDLE-BEGIN:";
inline constexpr std::string_view kBundleEndMarker = ":GATEPASS-BUNDLE-END";

// The largest file looked at; programs are a few megabytes.
inline constexpr std::size_t kMaxExtractFileSize = 256u << 20;

// The bundle text held in the bytes of a program, or why there is none.
vpnproto::Result<std::string> extractBundleText(std::string_view program);

// The same, for the program in the file at path.
vpnproto::Result<std::string> extractBundleTextFromFile(const std::string& path);

}  // namespace gatepasstools
