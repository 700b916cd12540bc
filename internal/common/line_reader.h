// LineReader hands out an input stream line by line. A line ends at a line
// feed, which is not part of it, and one carriage return directly before the
// line feed is dropped too; bytes after the last line feed form a last line.
// A line and its line ending fit in 4096 bytes; a longer one is no line.
// Bytes pass through unchanged. The reader may read ahead of the line it
// hands out; those bytes are its own and are wiped when it ends, since a
// password line may be among them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/streams.h"

namespace common {

class LineReader {
 public:
  static constexpr std::size_t kInitialBuffer = 1024;
  static constexpr std::size_t kLongestLine = 4096;  // line ending included

  explicit LineReader(Input& in);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The next line, or none when the input has ended or failed with nothing
  // left over, or when the line does not fit. Why there is none is not told.
  std::optional<std::string> nextLine();

 private:
  void makeRoom();

  Input& in_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;    // first byte held
  std::size_t end_ = 0;      // one past the last byte held
  std::size_t scanned_ = 0;  // held bytes known to hold no line feed
  bool ended_ = false;       // end of input or a read error met
};

}  // namespace common
