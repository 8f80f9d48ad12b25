// UTF-8 paths to the system's UTF-16, in the extended form of their full
// path (\\?\C:\..., \\?\UNC\server\share\...), so that no path is cut
// at MAX_PATH; and the error of an open that did not find a folder part.
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/windows/internal.h"

namespace windows {
namespace {

// UTF-8 to UTF-16. False when `text` is not valid UTF-8.
bool widen(const char* text, std::wstring* wide) {
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) {
    wide->clear();
    return true;
  }
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text,
                                         length, nullptr, 0);
  if (needed <= 0) return false;
  wide->resize(static_cast<size_t>(needed));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length,
                             &(*wide)[0], needed) == needed;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

}  // namespace

// The extended form of the full path of `path`. Returns 0 or the error.
int full_path(const char* path, std::wstring* full) {
  std::wstring wide;
  if (!widen(path, &wide)) return EILSEQ;
  if (wide.empty()) return ENOENT;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(
        wide.c_str(), static_cast<DWORD>(buffer.size()), &buffer[0], nullptr);
    if (length == 0) return last_error();
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);  // the size needed, with the terminating null
  }
  // A path in the device namespace (\\.\NUL, \\.\pipe\name, \\.\C:\file; the
  // form GetFullPathNameW gives the reserved device names) is kept as it is:
  // what it names is found out from what it opens.
  if (starts_with(buffer, L"\\\\?\\") || starts_with(buffer, L"\\\\.\\")) {
    *full = buffer;
  } else if (starts_with(buffer, L"\\\\")) {
    *full = L"\\\\?\\UNC\\" + buffer.substr(2);
  } else {
    *full = L"\\\\?\\" + buffer;
  }
  return 0;
}

namespace {

// Length of the part of an extended path that names the volume: \\?\C: or
// \\?\UNC\server\share.
size_t root_length(const std::wstring& path) {
  if (starts_with(path, L"\\\\?\\UNC\\")) {
    const size_t server_end = path.find(L'\\', 8);
    if (server_end == std::wstring::npos) return path.size();
    const size_t share_end = path.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? path.size() : share_end;
  }
  const size_t first = path.find(L'\\', 4);
  return first == std::wstring::npos ? path.size() : first;
}

// The error for a path whose folder part was not found: ENOTDIR when the
// nearest part that exists is a file, as the other systems report it, and
// ENOENT otherwise. Only names shorter than `path` are looked at.
int missing_folder_error(const std::wstring& path) {
  const size_t root = root_length(path);
  size_t end = path.rfind(L'\\');
  while (end != std::wstring::npos && end > root) {
    const DWORD attributes = GetFileAttributesW(path.substr(0, end).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ENOENT : ENOTDIR;
    }
    end = path.rfind(L'\\', end - 1);
  }
  return ENOENT;
}

}  // namespace

// The error of a failed open of `path`, GetLastError() already read.
int open_error(DWORD code, const std::wstring& path) {
  return code == ERROR_PATH_NOT_FOUND ? missing_folder_error(path)
                                      : errno_from_windows(code);
}

}  // namespace windows
