// What the Windows platform files share. Each file holds one concern:
//
//   process.cc       the process and its memory, the command line in UTF-8,
//                    the error of a failed write to a stream
//   input.cc         the input calls: open, measure, read, close, and
//                    which file an input is
//   output.cc        the output calls of platform.h: a device or pipe
//                    written in place, or a file replaced
//   output_name.cc   what the output name holds, decided once on the object
//                    opened
//   replace.cc       the temporary file, its console guard, and renaming it
//                    over the final file
//   write.cc         writing a buffer whole
//   path.cc          UTF-8 paths to the system's UTF-16, in extended form
//   error.cc         the system's error codes mapped to errno values
//
// windows_header.h includes windows.h with the lines that go before it, for
// these files and the Windows tests alike.
//
// Paths arrive as UTF-8 and go to the system as UTF-16, always through the
// "W" functions, in the extended form (\\?\C:\..., \\?\UNC\server\share\...)
// of their full path, so that no path is cut at MAX_PATH. Error codes from
// the system are mapped to errno values in one place, errno_from_windows, so
// that a failure gets the same message as on the other systems.
#ifndef RECOLOR_PLATFORM_WINDOWS_INTERNAL_H_
#define RECOLOR_PLATFORM_WINDOWS_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/windows/windows_header.h"

namespace windows {

// Reads and writes go in pieces of at most this size: one call takes a 32-bit
// length, and some devices and network redirectors refuse larger requests.
constexpr size_t kIoPiece = size_t{64} << 20;

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns a HANDLE; closes it when it goes. Move-only.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE)
      : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~ScopedHandle() { reset(); }

  bool valid() const {
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
  }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// error.cc. The errno value for a Windows error code, or for a code that
// has none kUnknownSystemError + the code: never 0, even for code 0.
int errno_from_windows(DWORD code);

// The errno value for the calling thread's last Windows error. Call it right
// after the failed call, before anything else can change the code.
int last_error();

// path.cc. The extended form of the full path of `path` (UTF-8). Returns 0
// or the error.
int full_path(const char* path, std::wstring* full);

// The error of a failed open of `path`, GetLastError() already read: for a
// folder part that was not found, ENOTDIR when the nearest part that exists
// is a file, as the other systems report it.
int open_error(DWORD code, const std::wstring& path);

// output_name.cc. What the output names, decided once on the object opened.
struct OutputTarget {
  enum Kind { kNewFile, kReplace, kDevice } kind = kNewFile;
  std::wstring path;  // the file to write or replace, links followed
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // of the file replaced
  ScopedHandle device;  // kDevice: the device or pipe, open for writing
};

// Finds out what `full` (an extended path, or one in the device namespace)
// names, from what it opens and never from how it is spelled: a file
// reached through \\.\C:\... is a file like any other. Returns 0 or the
// error.
int inspect_output(const std::wstring& full, OutputTarget* target);

// replace.cc. Starts replacing `final_path` (an extended path): a new file
// in its folder, for the bytes to be written to, with `attributes`, the
// replaced file's (FILE_ATTRIBUTE_NORMAL for a new one). It is deleted if the
// console asks the process to stop. Returns 0 or the error.
int start_replace(const std::wstring& final_path, DWORD attributes,
                  std::wstring* temp_path, ScopedHandle* temp);

// Ends a replace. With `error` 0 (the bytes are all written) the temporary
// file is flushed and renamed over `final_path`; otherwise, and when that
// fails, it is deleted and the final path is left as it was. Returns 0 or
// the error.
int end_replace(const std::wstring& final_path, const std::wstring& temp_path,
                ScopedHandle* temp, int error);

// write.cc. Writes all `size` bytes. Returns 0 or the error.
int write_all(HANDLE handle, const uint8_t* data, size_t size);

}  // namespace windows

#endif  // RECOLOR_PLATFORM_WINDOWS_INTERNAL_H_
