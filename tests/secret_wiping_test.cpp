// The hidden entry, the line reader, curl and OpenSSL leave no copy of the
// password in memory they give back: every block freed on the test's thread
// while they work is searched for the password. This program puts its own
// free() in front of the C library's to see those blocks (with
// AddressSanitizer, which owns malloc and free, a hook it calls before each
// free), so it holds these tests alone.
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/hidden_entry.h"
#include "internal/common/line_reader.h"
#include "internal/common/secret.h"
#include "internal/common/streams.h"
#include "internal/vpnclient/exchange.h"
#include "internal/vpnclient/http_client.h"
#include "tests/support/dialogue.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* block);
#else
extern "C" void __libc_free(void* block);
#endif

namespace {

constexpr std::string_view kMarker = "S3cr3t-Q";

// What the blocks freed on the watching thread held. Other threads, such as
// the test server's, are not watched: the server must see the password.
struct FreedBlocks {
  bool watching = false;
  int count = 0;
  int holdingMarker = 0;
};
thread_local FreedBlocks freed;

void inspect(const void* block, std::size_t size) {
  if (block == nullptr || !freed.watching) return;
  ++freed.count;
  if (memmem(block, size, kMarker.data(), kMarker.size()) != nullptr) ++freed.holdingMarker;
}

// curl and OpenSSL start here, before the test's own certificates are made,
// as they start in the program before anything else uses them.
const bool librariesStarted = vpnclient::startLibraries();

}  // namespace

// Every free() of the process comes here first: the C++ library's operator
// delete, curl's and OpenSSL's allocators alike.
#if defined(__SANITIZE_ADDRESS__)
namespace {
void inspectBeforeFree(const volatile void* block) {
  inspect(const_cast<const void*>(block), block ? __sanitizer_get_allocated_size(block) : 0);
}
void noticeNothing(const volatile void*, size_t) {}
// Both hooks are needed, or neither is taken.
[[maybe_unused]] const int freeHooked =
    __sanitizer_install_malloc_and_free_hooks(noticeNothing, inspectBeforeFree);
}  // namespace
#else
extern "C" void free(void* block) {
  inspect(block, block ? malloc_usable_size(block) : 0);
  __libc_free(block);
}
#endif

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
  common::MemoryInput in(typed);

  freed = {true};
  {
    vpnproto::Result<common::SecretBuffer> entry =
        common::collectHiddenEntry(in, common::terminalKey);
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

TEST(SecretWiping, TheLineReaderWipesWhatItOutgrowsAndHolds) {
  // A 3000-byte password line, read 7 bytes at a time after a short line,
  // makes the reader move what it holds and grow from 1024 to 4096 bytes.
  // Set up without freeing any block that holds the marker: the search
  // would find it in whatever block reuses that memory.
  std::string password;
  password.reserve(3000 + kMarker.size());
  while (password.size() < 3000) password += kMarker;
  std::string input;
  input.reserve(password.size() + 16);
  input.append("E1001\n").append(password).append("\nrest");
  common::MemoryInput in(std::move(input), 7);
  std::vector<std::string> expected;
  expected.reserve(3);
  expected.push_back("E1001");
  expected.push_back(password);
  expected.push_back("rest");

  freed = {true};
  {
    common::LineReader reader(in);
    std::vector<std::string> lines;
    lines.reserve(3);
    while (std::optional<std::string> line = reader.nextLine()) {
      lines.push_back(*line);
      std::fill(line->begin(), line->end(), '\0');
    }
    EXPECT_TRUE(lines == expected);
    // The lines handed out are the caller's to wipe.
    for (std::string& line : lines) std::fill(line.begin(), line.end(), '\0');
  }
  freed.watching = false;

  EXPECT_GE(freed.count, 3);  // two outgrown buffers and the last one
  EXPECT_EQ(freed.holdingMarker, 0);
}

// A whole client's life, from Client to the end of its connections, with a
// login that carries the password: no block that curl or OpenSSL (or our own
// code around them) gives back holds it.
TEST(SecretWiping, TheHttpLayersLeaveNoCopyOfTheLogin) {
  ASSERT_TRUE(librariesStarted);
  testsupport::DialogueServer server;
  server.script({testsupport::helloAnswer("hi", "c-1", "127.0.0.1"),
                 testsupport::loginAnswer("ok", "E1001", "Ann", "IT")});
  const vpnproto::Bundle bundle = server.bundle();
  vpnproto::Request hello;
  hello.Action = "hello";
  vpnproto::Request login;
  login.Action = "login";
  login.Challenge = "c-1";
  login.EmpNo = "E1001";
  login.Password.reserve(64);
  const common::WipeOnExit wipePassword(login.Password);

  freed = {true};
  {
    auto client = Client(bundle);
    ASSERT_TRUE(client.has_value()) << client.error().text;
    const Exchanged helloExchange = Exchange(**client, bundle, hello);
    ASSERT_FALSE(helloExchange.error) << helloExchange.error->text;
    login.Password.append(kMarker);
    const Exchanged loginExchange = Exchange(**client, bundle, login);
    ASSERT_FALSE(loginExchange.error) << loginExchange.error->text;
    (*client)->closeIdleConnections();
  }
  freed.watching = false;

  ASSERT_EQ(server.tls().requests().size(), 2u);
  EXPECT_NE(server.tls().requests()[1].body.find(kMarker), std::string::npos);
  EXPECT_GT(freed.count, 100);
  EXPECT_EQ(freed.holdingMarker, 0);
}

}  // namespace
}  // namespace vpnclient
