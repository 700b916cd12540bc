// ChunkSizes turns the first bytes of a fuzz input into a cycle of piece
// sizes for feeding or reading a stream in pieces: the first byte says how
// many sizes follow (1 to 8), each next byte is one size, 0 to 254, and 255
// stands for "everything". A size of 0 is never handed out twice in a row,
// so a consumer that meets it always goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzz {

class ChunkSizes {
 public:
  // Takes the sizes from the front of input and leaves the rest there.
  explicit ChunkSizes(std::string_view& input) {
    std::size_t count = 1;
    if (!input.empty()) {
      count = static_cast<unsigned char>(input.front()) % 8 + 1;
      input.remove_prefix(1);
    }
    while (sizes_.size() < count && !input.empty()) {
      const unsigned char size = static_cast<unsigned char>(input.front());
      sizes_.push_back(size == 255 ? SIZE_MAX : size);
      input.remove_prefix(1);
    }
    if (sizes_.empty()) sizes_.push_back(SIZE_MAX);
  }

  std::size_t next() {
    std::size_t size = sizes_[next_++ % sizes_.size()];
    if (size == 0 && lastWasZero_) size = 1;
    lastWasZero_ = size == 0;
    return size;
  }

 private:
  std::vector<std::size_t> sizes_;
  std::size_t next_ = 0;
  bool lastWasZero_ = false;
};

}  // namespace fuzz
