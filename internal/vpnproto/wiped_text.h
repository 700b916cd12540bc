// WipedText is a text whose bytes are overwritten with zeros whenever the
// heap gets a block of it back: when it grows into a larger block and when it
// ends. A reader that collects secrets a byte at a time (a password in a
// request body) uses it, so that no copy is left behind in freed memory.
// wipeText also overwrites the bytes the text holds in place (a short text
// lives inside the object), for the owner to call before reuse or its end.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

namespace vpnproto {

// Overwrites the bytes in a way the compiler may not drop.
inline void wipeBytes(void* bytes, std::size_t count) {
  volatile unsigned char* at = static_cast<volatile unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) at[i] = 0;
}

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) {
    wipeBytes(block, count * sizeof(T));
    ::operator delete(block);
  }
  template <class U>
  friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) {
    return true;
  }
};

using WipedText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// Overwrites every byte the text can hold and empties it.
inline void wipeText(WipedText& text) {
  text.resize(text.capacity());
  wipeBytes(text.data(), text.size());
  text.clear();
}

}  // namespace vpnproto
