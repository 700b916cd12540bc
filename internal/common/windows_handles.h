// Owners for the Windows objects that the client holds, so that each is
// released exactly once on every path, by the call that matches how it was
// made: CloseHandle for kernel handles, LocalFree for memory the system
// allocated for us, NetApiBufferFree for the network API's buffers, and the
// certificate store's own release calls for stores, certificates and chains.
#pragma once

#include <windows.h>

#include <lm.h>
#include <wincrypt.h>

#include <memory>

namespace common {

template <auto Release>
struct WindowsDeleter {
  template <class T>
  void operator()(T* object) const {
    Release(object);
  }
};

inline void closeHandle(HANDLE handle) { CloseHandle(handle); }
inline void localFree(void* memory) { LocalFree(memory); }
inline void netApiBufferFree(void* buffer) { NetApiBufferFree(buffer); }
inline void closeCertStore(void* store) { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }

// A kernel handle (a process token, a duplicate of a console handle).
using UniqueHandle = std::unique_ptr<void, WindowsDeleter<closeHandle>>;
// Memory that a call allocated with LocalAlloc on our behalf.
template <class T>
using LocalMemory = std::unique_ptr<T, WindowsDeleter<localFree>>;
// A buffer that a NetApi call allocated.
template <class T>
using NetApiBuffer = std::unique_ptr<T, WindowsDeleter<netApiBufferFree>>;
using CertStorePtr = std::unique_ptr<void, WindowsDeleter<closeCertStore>>;
using CertContextPtr =
    std::unique_ptr<const CERT_CONTEXT, WindowsDeleter<CertFreeCertificateContext>>;
using CertChainPtr =
    std::unique_ptr<const CERT_CHAIN_CONTEXT, WindowsDeleter<CertFreeCertificateChain>>;

}  // namespace common
