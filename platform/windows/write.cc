// Writing a buffer whole to a handle.
#include "platform/windows/internal.h"

namespace windows {

// Writes all `size` bytes. Returns 0 or the error.
int write_all(HANDLE handle, const uint8_t* data, size_t size) {
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(size < kIoPiece ? size : kIoPiece);
    DWORD done = 0;
    if (!WriteFile(handle, data, piece, &done, nullptr)) return last_error();
    if (done == 0 || done > piece) return EIO;
    data += done;
    size -= done;
  }
  return 0;
}

}  // namespace windows
