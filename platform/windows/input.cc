// The input calls of the Windows platform layer: an input is opened,
// measured and read whole, then closed; and which file an input is, from
// the identities the filesystem gives.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace {

// Information classes by their fixed numbers, which the headers only name
// for newer target versions.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileIdInfo =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

// A regular file on a disk: neither a folder nor a device or a pipe.
bool is_regular_file(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, info) &&
         (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

int platform_open_input(const char* path, InputFile* file) {
  try {
    std::wstring full;
    if (const int error = windows::full_path(path, &full)) return error;
    // A pipe without a server fails at once rather than being waited for.
    HANDLE handle = CreateFileW(
        full.c_str(), GENERIC_READ, windows::kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return windows::open_error(GetLastError(), full);
    file->handle = reinterpret_cast<intptr_t>(handle);
    return 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

bool platform_input_length(InputFile file, uint64_t* length) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size;
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (!is_regular_file(handle, &info) || !GetFileSizeEx(handle, &size) ||
      size.QuadPart < 0 ||
      !SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) {
    return false;
  }
  *length = static_cast<uint64_t>(size.QuadPart);
  return true;
}

bool platform_read_input(InputFile file, uint8_t* data, size_t size) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  while (size > 0) {
    const DWORD piece =
        static_cast<DWORD>(size < windows::kIoPiece ? size : windows::kIoPiece);
    DWORD got = 0;
    if (!ReadFile(handle, data, piece, &got, nullptr) || got == 0 ||
        got > piece) {
      return false;
    }
    data += got;
    size -= got;
  }
  return true;
}

void platform_close_input(InputFile file) {
  CloseHandle(reinterpret_cast<HANDLE>(file.handle));
}

namespace {

// The kinds of identity (InputIdentity::form): the 128-bit one of
// FileIdInfo, and the older pair.
constexpr uint32_t kLongForm = 1;
constexpr uint32_t kShortForm = 2;

// An identity can be trusted only when the filesystem gave both parts. Some
// network and user-mode filesystems, and wine for every volume it has no
// serial number for, report serial number 0, and may number the files of
// every volume from the same start: two files would get one identity.
bool trusted(const InputIdentity& identity) {
  static const uint8_t kNone[sizeof identity.id] = {};
  return identity.volume != 0 &&
         std::memcmp(identity.id, kNone, sizeof kNone) != 0;
}

// The identity in its 128-bit form (Windows 8 and later; ReFS numbers need
// all 128 bits). False where the system or the filesystem lacks it.
bool long_identity(HANDLE file, InputIdentity* identity) {
  struct {
    ULONGLONG volume;
    BYTE id[16];
  } id_info;  // FILE_ID_INFO
  if (!GetFileInformationByHandleEx(file, kFileIdInfo, &id_info,
                                    sizeof id_info)) {
    return false;
  }
  identity->form = kLongForm;
  identity->volume = id_info.volume;
  std::memcpy(identity->id, id_info.id, sizeof identity->id);
  return true;
}

// The identity in the form every version has: the 32-bit volume serial
// number and the 64-bit file index.
InputIdentity short_identity(const BY_HANDLE_FILE_INFORMATION& info) {
  InputIdentity identity;
  const uint64_t index =
      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity.form = kShortForm;
  identity.volume = info.dwVolumeSerialNumber;
  std::memcpy(identity.id, &index, sizeof index);
  return identity;
}

}  // namespace

InputIdentity platform_input_identity(InputFile file) {
  // Where no identity can be trusted the input is taken for a file of its
  // own: it is then read on its own, which is right in either case.
  const HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  BY_HANDLE_FILE_INFORMATION info;
  InputIdentity identity;
  if (!is_regular_file(handle, &info)) return identity;
  if (!long_identity(handle, &identity) || !trusted(identity)) {
    identity = short_identity(info);
  }
  identity.known = trusted(identity);
  return identity;
}
