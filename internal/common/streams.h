// Input and Output are the program's byte streams: the process's standard
// streams in the program, in-memory streams in tests. An Output takes each
// print in one write; an Input says whether it is an operating-system file,
// which is what the console test asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace common {

// The operating system's handle of a stream: a file descriptor on POSIX, a
// HANDLE value on Windows.
using NativeHandle = std::intptr_t;

class Output {
 public:
  virtual ~Output() = default;
  // Writes the bytes at once, nothing held back. Failures are ignored by
  // design: nothing the program does depends on a write succeeding.
  virtual void write(std::string_view bytes) = 0;
};

// The outcome of one Input::read.
struct ReadResult {
  enum class Kind { Data, End, Failed };
  Kind kind = Kind::Data;
  std::size_t count = 0;  // bytes placed in the buffer; may be 0 with Data
  std::string error;      // the system's text, with Failed

  static ReadResult data(std::size_t count) { return {Kind::Data, count, {}}; }
  static ReadResult end() { return {Kind::End, 0, {}}; }
  static ReadResult failed(std::string error) { return {Kind::Failed, 0, std::move(error)}; }
};

class Input {
 public:
  virtual ~Input() = default;
  // Reads at most buffer.size() bytes.
  virtual ReadResult read(std::span<char> buffer) = 0;
  // The operating-system handle, when this stream is a file of the system.
  virtual std::optional<NativeHandle> nativeHandle() const { return std::nullopt; }
};

// Writes the operands with one space between two of them and a line feed
// after the last, in one write.
void printLine(Output& out, std::initializer_list<std::string_view> operands);

// An Output that keeps everything written to it, one entry per write.
class MemoryOutput : public Output {
 public:
  void write(std::string_view bytes) override;
  std::string text() const;
  std::size_t writes() const { return writes_; }

 private:
  std::string text_;
  std::size_t writes_ = 0;
};

// An Input over fixed bytes, handed out in pieces of at most chunk bytes.
class MemoryInput : public Input {
 public:
  explicit MemoryInput(std::string bytes, std::size_t chunk = SIZE_MAX);
  ReadResult read(std::span<char> buffer) override;
  std::size_t consumed() const { return position_; }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t position_ = 0;
};

}  // namespace common
