// Allocation functions for curl and OpenSSL that leave nothing behind: a
// block given back is overwritten with zeros before it is freed, and a block
// that grows moves by copy into a new one while the old one is wiped. What
// those libraries copy into memory of their own (a request body holding the
// password, the plaintext of TLS records, key material) is thus gone once
// they free it. Each block carries its size in a header in front of it, so
// that freeing needs no size from the caller: OpenSSL's free passes none.
//
// The libraries take these functions only before their first allocation;
// startLibraries (http_client.h) hands them over.
#pragma once

#include <cstddef>

namespace vpnclient::wiping {

void* allocate(std::size_t size);
void* allocateZeroed(std::size_t count, std::size_t size);
// Keeps a block that is large enough; otherwise moves it and wipes the old.
void* reallocate(void* block, std::size_t size);
void release(void* block);
char* duplicate(const char* text);

// The same in OpenSSL's form, which also names the calling source and line.
void* opensslAllocate(std::size_t size, const char* file, int line);
void* opensslReallocate(void* block, std::size_t size, const char* file, int line);
void opensslRelease(void* block, const char* file, int line);

}  // namespace vpnclient::wiping
