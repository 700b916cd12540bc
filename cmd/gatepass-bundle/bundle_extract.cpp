/*
 * Cuts the text between two fixed markers out of a program's bytes. The file variant reads the
 * file within a size limit and hands the bytes to the in-memory variant, which counts both
 * markers, checks their order and then the bytes between them. The first check that fails ends the
 * work with its own message; the text is copied out only once the checks have passed.
 */
#include "cmd/gatepass-bundle/bundle_extract.h"

#include "internal/common/file_bytes.h"

namespace gatepasstools {

namespace {

// How often needle occurs in haystack, counting at most two; the position of
// the first occurrence.
struct Occurrences {
  int count = 0;
  std::size_t first = std::string_view::npos;
};

Occurrences find(std::string_view haystack, std::string_view needle) {
  Occurrences found;
  std::size_t at = haystack.find(needle);
  while (at != std::string_view::npos && found.count < 2) {
    if (found.count == 0) found.first = at;
    ++found.count;
    // Moving on by one byte, not by the needle's length, also counts occurrences that overlap.
    at = haystack.find(needle, at + 1);
  }
  return found;
}

bool isBundleTextByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=' || c == '\r' || c == '\n';
}

}  // namespace

vpnproto::Result<std::string> extractBundleText(std::string_view program) {
  const Occurrences begin = find(program, kBundleBeginMarker);
  const Occurrences end = find(program, kBundleEndMarker);
  if (begin.count == 0 || end.count == 0) {
    return vpnproto::fail("no bundle text: the file is not a gatepass program");
  }
  if (begin.count > 1 || end.count > 1) {
    return vpnproto::fail("the bundle markers occur more than once: the bundle text is ambiguous");
  }
  const std::size_t textStart = begin.first + kBundleBeginMarker.size();
  // The markers can share a colon: in BEGIN:GATEPASS-BUNDLE-END the end marker starts at 21 and
  // textStart is 22, and the unsigned subtraction below would wrap.
  if (end.first < textStart) {
    return vpnproto::fail("the bundle markers are out of order: no bundle text");
  }
  const std::string_view text = program.substr(textStart, end.first - textStart);
  for (char c : text) {
    if (!isBundleTextByte(c)) {
      return vpnproto::fail("the text between the bundle markers is not a bundle text");
    }
  }
  return std::string(text);
}

vpnproto::Result<std::string> extractBundleTextFromFile(const std::string& path) {
  vpnproto::Result<std::string> bytes = common::readFileBytes(path, kMaxExtractFileSize);
  if (!bytes) return bytes;
  return extractBundleText(*bytes);
}

}  // namespace gatepasstools
