// What the JSON reader gives back to the heap holds nothing of the strings it
// read. Every block freed while a test watches is searched for a marker; the
// global operator delete of this test program is replaced for that.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "internal/vpnproto/json_reader.h"

namespace {

constexpr std::string_view kMarker = "s3cret-Marker";
std::atomic<bool> watching = false;
std::atomic<int> freedWithMarker = 0;

void noteFreed(void* block) {
  if (block == nullptr || !watching) return;
  const std::string_view bytes(static_cast<const char*>(block), malloc_usable_size(block));
  if (bytes.find(kMarker) != std::string_view::npos) ++freedWithMarker;
}

}  // namespace

// new is replaced too, so that both ends are malloc and free, also under a
// sanitizer.
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  noteFreed(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  noteFreed(block);
  std::free(block);
}

namespace vpnproto {
namespace {

class Ignore : public JsonHandler {
 public:
  void value(JsonKind, std::string_view) override {}
  void key(std::string_view) override {}
  void close() override {}
};

TEST(JsonReaderWipe, LeavesNoCopyOfAStringInFreedMemory) {
  // Long enough to leave the short-string buffer and grow the text a few
  // times, in pieces and with escapes.
  std::string secret;
  for (int i = 0; i < 40; ++i) secret += std::string(kMarker) + "\\u00e9\\n";
  const std::string body = R"({"password":")" + secret + R"("})";
  watching = true;
  {
    Ignore handler;
    JsonReader reader(handler);
    for (std::size_t at = 0; at < body.size(); at += 7) reader.feed(body.substr(at, 7));
    EXPECT_FALSE(reader.end());
  }
  watching = false;
  EXPECT_EQ(freedWithMarker, 0);
}

}  // namespace
}  // namespace vpnproto
