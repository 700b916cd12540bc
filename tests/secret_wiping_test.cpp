// The hidden entry leaves no copy of the password in memory it gives back:
// every block freed while the entry is collected, grows, shrinks and ends is
// searched for the password. This program replaces the global operator new
// and delete to see those blocks, so it holds this test alone.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "internal/vpnclient/hidden_entry.h"
#include "internal/vpnclient/streams.h"

namespace {

constexpr std::string_view kMarker = "S3cr3t-Q";

// What the freed blocks held while watching.
struct FreedBlocks {
  bool watching = false;
  int count = 0;
  int holdingMarker = 0;
};
FreedBlocks freed;

void inspect(void* block) {
  if (block == nullptr || !freed.watching) return;
  ++freed.count;
  if (memmem(block, malloc_usable_size(block), kMarker.data(), kMarker.size()) != nullptr) {
    ++freed.holdingMarker;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  inspect(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  inspect(block);
  std::free(block);
}

namespace vpnclient {
namespace {

TEST(SecretWiping, FreedMemoryIsSearchedForTheMarker) {
  // The search itself works: an ordinary text with the marker is found.
  freed = {true};
  { std::string plain = std::string(kMarker) + std::string(100, 'x'); }
  freed.watching = false;
  EXPECT_EQ(freed.holdingMarker, 1);
}

TEST(SecretWiping, TheHiddenEntryWipesWhatItGrowsOutOfErasesAndEnds) {
  // 300 typed bytes make the entry's storage grow from 64 to 128, 256 and
  // 512 bytes; backspaces drop a marker's worth of bytes before Enter.
  std::string typed;
  while (typed.size() < 300) typed += kMarker;
  const std::string password = typed.substr(0, typed.size() - kMarker.size());
  typed += std::string(kMarker.size(), '\x7f') + "\r";
  MemoryInput in(typed);

  freed = {true};
  {
    vpnproto::Result<SecretBuffer> entry = collectHiddenEntry(in, terminalKey);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->view(), password);
    // The erased bytes are gone from the storage too, not just hidden.
    const char* end = entry->view().data() + entry->view().size();
    EXPECT_EQ(std::string(end, kMarker.size()), std::string(kMarker.size(), '\0'));
  }
  freed.watching = false;

  EXPECT_EQ(freed.count, 4);  // three outgrown blocks and the last one
  EXPECT_EQ(freed.holdingMarker, 0);
}

}  // namespace
}  // namespace vpnclient
