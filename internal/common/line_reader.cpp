#include "internal/common/line_reader.h"

#include <algorithm>
#include <cstring>

#include "internal/common/secret.h"

namespace common {

namespace {

// A line without its one carriage return at the end.
std::string lineWithoutReturn(const char* begin, const char* end) {
  if (end != begin && end[-1] == '\r') --end;
  return std::string(begin, end);
}

}  // namespace

LineReader::LineReader(Input& in) : in_(in), buffer_(kInitialBuffer) {}

LineReader::~LineReader() { wipe(buffer_.data(), buffer_.size()); }

std::optional<std::string> LineReader::nextLine() {
  for (;;) {
    const char* held = buffer_.data() + start_;
    const std::size_t count = end_ - start_;
    if (const void* feed = std::memchr(held + scanned_, '\n', count - scanned_)) {
      const char* lineEnd = static_cast<const char*>(feed);
      start_ += static_cast<std::size_t>(lineEnd - held) + 1;
      scanned_ = 0;
      return lineWithoutReturn(held, lineEnd);
    }
    // Only the bytes a read adds need looking at next time: a line that
    // comes in small reads costs its length, not its length squared.
    scanned_ = count;
    if (ended_) {
      if (count == 0) return std::nullopt;
      start_ = end_;
      scanned_ = 0;
      return lineWithoutReturn(held, held + count);
    }
    if (count == kLongestLine) return std::nullopt;
    makeRoom();
    const std::size_t room = buffer_.size() - end_;
    const ReadResult got = in_.read(std::span<char>(buffer_.data() + end_, room));
    if (got.kind == ReadResult::Kind::Data) {
      end_ += std::min(got.count, room);
    } else {
      // A failed read ends the input like its end does; the reason is not
      // the reader's to report.
      ended_ = true;
    }
  }
}

// Moves the bytes held to the front and doubles the buffer when they fill
// it, so that there is free space to read into.
void LineReader::makeRoom() {
  const std::size_t count = end_ - start_;
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, count);
    // Past the end of what was held the buffer is already clear.
    wipe(buffer_.data() + count, end_ - count);
    start_ = 0;
    end_ = count;
  }
  if (count == buffer_.size()) {
    std::vector<char> larger(std::min(buffer_.size() * 2, kLongestLine));
    std::copy_n(buffer_.data(), count, larger.data());
    wipe(buffer_.data(), buffer_.size());
    buffer_.swap(larger);
  }
}

}  // namespace common
