// The line reader over random input read in random sizes, against a model of
// its rules: lines end at LF, one CR before the LF is dropped, bytes after
// the last LF form a last line, a line with its ending takes at most 4096
// bytes (a last line without LF at most 4095), and a longer one ends the
// reading. A read may also fail part-way, which ends the input there.
//
// Input: the read sizes (fuzz/chunk_sizes.h), one byte that says after how
// many reads the input fails (0: never), then the stream, in which the byte
// 0xFF, a count n and a byte b stand for b repeated 16 * (n + 1) times, so
// that short inputs reach the length limit. The stream is cut at 16 KiB,
// four longest lines, to keep each run fast.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/chunk_sizes.h"
#include "fuzz/fuzz_check.h"
#include "internal/common/line_reader.h"
#include "internal/common/streams.h"

namespace {

using common::LineReader;
using common::ReadResult;

constexpr std::size_t kLongestStream = 4 * common::LineReader::kLongestLine;

std::string expanded(std::string_view input) {
  std::string out;
  for (std::size_t i = 0; i < input.size() && out.size() < kLongestStream; ++i) {
    if (static_cast<unsigned char>(input[i]) == 0xFF && i + 2 < input.size()) {
      out.append(16 * (static_cast<unsigned char>(input[i + 1]) + 1), input[i + 2]);
      i += 2;
    } else {
      out += input[i];
    }
  }
  if (out.size() > kLongestStream) out.resize(kLongestStream);
  return out;
}

// Hands out its bytes in the sizes given, possibly failing after some reads.
class RandomReadInput : public common::Input {
 public:
  RandomReadInput(std::string bytes, fuzz::ChunkSizes sizes, std::size_t failAfter)
      : bytes_(std::move(bytes)), sizes_(std::move(sizes)), failAfter_(failAfter) {}

  common::ReadResult read(std::span<char> buffer) override {
    fuzz::fuzzCheck(!buffer.empty(), "the reader asked to read into no room");
    fuzz::fuzzCheck(!over_, "the reader read again after the input ended");
    if (failAfter_ != 0 && ++reads_ >= failAfter_) {
      over_ = true;
      return common::ReadResult::failed("read failed");
    }
    const std::size_t count = std::min({sizes_.next(), buffer.size(), bytes_.size() - position_});
    if (count == 0 && position_ == bytes_.size()) {
      over_ = true;
      return common::ReadResult::end();
    }
    std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += count;
    return common::ReadResult::data(count);
  }

  // The bytes handed out so far: where a failed read cut the stream.
  std::string_view delivered() const { return std::string_view(bytes_).substr(0, position_); }

 private:
  std::string bytes_;
  fuzz::ChunkSizes sizes_;
  std::size_t failAfter_;
  std::size_t reads_ = 0;
  std::size_t position_ = 0;
  bool over_ = false;
};

// The lines the rules give for a whole stream, up to the first that is none.
std::vector<std::string> modelLines(std::string_view stream) {
  std::vector<std::string> lines;
  while (!stream.empty()) {
    const std::size_t feed = stream.find('\n');
    const bool last = feed == std::string_view::npos;
    const std::size_t length = last ? stream.size() : feed;
    if (length + 1 > common::LineReader::kLongestLine) break;
    std::string line(stream.substr(0, length));
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    stream.remove_prefix(last ? length : length + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::ChunkSizes sizes(input);
  std::size_t failAfter = 0;
  if (!input.empty()) {
    failAfter = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
  }
  const std::string stream = expanded(input);

  RandomReadInput in(stream, std::move(sizes), failAfter);
  std::vector<std::string> lines;
  {
    common::LineReader reader(in);
    while (std::optional<std::string> line = reader.nextLine()) lines.push_back(std::move(*line));
  }
  // A failed read ends the input where it happened; the reader saw no more.
  const std::vector<std::string> expected = modelLines(in.delivered());
  if (lines != expected) {
    std::string detail = "stream " + std::string(in.delivered()) + " lines";
    for (const std::string& line : lines) detail += " [" + line + "]";
    fuzz::broken("the lines differ from the model", detail);
  }
  return 0;
}
