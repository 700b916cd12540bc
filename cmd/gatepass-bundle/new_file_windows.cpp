/*
 * Creates the file, writes the bytes in chunks and deletes the file again if a write or the close
 * fails. The first error code is kept and becomes the reason in the message.
 */
#include <windows.h>

#include <filesystem>

#include "cmd/gatepass-bundle/new_file.h"
#include "internal/common/system_error.h"

namespace gatepasstools {

// WriteFile takes a 32-bit count, so larger input has to be split.
constexpr std::size_t kChunk = 1u << 20;

vpnproto::Status writeNewFile(const std::string& path, std::string_view bytes) {
  const std::filesystem::path file(std::u8string(path.begin(), path.end()));
  // CREATE_NEW fails on any name that exists, a symbolic link or junction
  // too, so nothing planted at the path is followed or replaced.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return vpnproto::Error{common::windowsError("cannot write " + path, GetLastError())};
  }
  DWORD failure = 0;
  while (!bytes.empty() && failure == 0) {
    const DWORD chunk = static_cast<DWORD>(bytes.size() < kChunk ? bytes.size() : kChunk);
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      failure = GetLastError();
    } else if (written == 0) {
      // Without an error set here, a write that takes nothing would be repeated forever.
      failure = ERROR_WRITE_FAULT;
    } else {
      bytes.remove_prefix(written);
    }
  }
  if (!CloseHandle(handle) && failure == 0) failure = GetLastError();
  if (failure != 0) {
    // The handle has to be closed by now: opened with share mode 0, it would keep the file from
    // being deleted.
    DeleteFileW(file.c_str());
    return vpnproto::Error{common::windowsError("cannot write " + path, failure)};
  }
  return std::nullopt;
}

}  // namespace gatepasstools
