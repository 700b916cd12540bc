/*
 * Builds whole lines for an Output and provides the in-memory streams, which record writes and
 * replay fixed bytes.
 */
#include "internal/common/streams.h"

#include <algorithm>

namespace common {

void printLine(Output& out, std::initializer_list<std::string_view> operands) {
  std::string line;
  bool first = true;
  for (std::string_view operand : operands) {
    if (!first) line += ' ';
    line += operand;
    first = false;
  }
  line += '\n';
  out.write(line);
}

void MemoryOutput::write(std::string_view bytes) {
  text_ += bytes;
  ++writes_;
}

std::string MemoryOutput::text() const { return text_; }

// A chunk of 0 becomes 1; otherwise read would return empty data forever and never reach the end.
MemoryInput::MemoryInput(std::string bytes, std::size_t chunk)
    : bytes_(std::move(bytes)), chunk_(std::max<std::size_t>(chunk, 1)) {}

ReadResult MemoryInput::read(std::span<char> buffer) {
  if (position_ == bytes_.size()) return ReadResult::end();
  // Five bytes with chunk 2 and a large buffer come out as 2, 2, 1, then End.
  const std::size_t count = std::min({buffer.size(), chunk_, bytes_.size() - position_});
  std::copy_n(bytes_.data() + position_, count, buffer.data());
  position_ += count;
  return ReadResult::data(count);
}

}  // namespace common
