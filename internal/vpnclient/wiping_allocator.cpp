#include "internal/vpnclient/wiping_allocator.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "internal/common/secret.h"

namespace vpnclient::wiping {
namespace {

// The header keeps the caller's memory aligned as malloc's is.
constexpr std::size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(std::size_t));

std::size_t& sizeOf(void* block) {
  return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kHeader);
}

}  // namespace

void* allocate(std::size_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - kHeader) return nullptr;
  char* start = static_cast<char*>(std::malloc(kHeader + size));
  if (start == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(start) = size;
  return start + kHeader;
}

void* allocateZeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
  void* block = allocate(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

void* reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  if (size == 0) {
    release(block);
    return nullptr;
  }
  // A block that shrinks keeps its recorded size, so that releasing it
  // wipes the bytes past the new end too.
  if (size <= sizeOf(block)) return block;
  void* larger = allocate(size);
  if (larger == nullptr) return nullptr;
  std::memcpy(larger, block, sizeOf(block));
  release(block);
  return larger;
}

void release(void* block) {
  if (block == nullptr) return;
  common::wipe(block, sizeOf(block));
  std::free(static_cast<char*>(block) - kHeader);
}

char* duplicate(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(allocate(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* opensslAllocate(std::size_t size, const char*, int) { return allocate(size); }

void* opensslReallocate(void* block, std::size_t size, const char*, int) {
  return reallocate(block, size);
}

void opensslRelease(void* block, const char*, int) { release(block); }

}  // namespace vpnclient::wiping
