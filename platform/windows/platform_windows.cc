// The platform layer for Windows.
//
// Paths arrive as UTF-8 and go to the system as UTF-16, always through the
// "W" functions, in the extended form (\\?\C:\..., \\?\UNC\server\share\...)
// of their full path, so that no path is cut at MAX_PATH. Error codes from
// the system are mapped to errno values in one place, errno_from_windows, so
// that a failure gets the same message as on the other systems.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/temp_name.h"

namespace {

// Reads and writes go in pieces of at most this size: one call takes a 32-bit
// length, and some devices and network redirectors refuse larger requests.
constexpr size_t kIoPiece = size_t{64} << 20;

// Information classes by their fixed numbers, which the headers only name
// for newer target versions.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileIdInfo =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_...
constexpr DWORD kRenamePosixSemantics = 0x2;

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

// The errno value for a Windows error code.
int errno_from_windows(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_DRIVE_LOCKED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DELETE_PENDING:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_COMMITMENT_LIMIT:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:  // the reader is closing its end
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_BUSY:
    case ERROR_PATH_BUSY:
    case ERROR_PIPE_BUSY:
      return EBUSY;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
      return ESPIPE;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    default:
      // ERROR_INVALID_NAME (a name with ? or * in it), ERROR_INVALID_PARAMETER
      // and whatever else: the request itself was wrong.
      return code == ERROR_CRC || code == ERROR_READ_FAULT ||
                     code == ERROR_WRITE_FAULT || code == ERROR_GEN_FAILURE ||
                     code == ERROR_IO_DEVICE || code == ERROR_SECTOR_NOT_FOUND
                 ? EIO
                 : EINVAL;
  }
}

// The errno value for the calling thread's last Windows error. Call it right
// after the failed call, before anything else can change the code.
int last_error() { return errno_from_windows(GetLastError()); }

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

// The error of a failed open of `path`, GetLastError() already read.
int open_error(DWORD code, const std::wstring& path) {
  return code == ERROR_PATH_NOT_FOUND ? missing_folder_error(path)
                                      : errno_from_windows(code);
}

ScopedHandle open_existing(const std::wstring& path, DWORD access) {
  // Backup semantics let a folder be opened too, so that it can be told
  // apart from a file that may not be opened.
  return ScopedHandle(CreateFileW(path.c_str(), access, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
}

// A regular file on a disk: neither a folder nor a device or a pipe.
bool is_regular_file(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileType(handle) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(handle, info) &&
         (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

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

// The temporary file being written, marked for deletion if the console asks
// the process to stop (Ctrl-C, Ctrl-Break, the window closed) before it is
// renamed into place. The lock keeps the handler and the rename apart.
SRWLOCK pending_lock = SRWLOCK_INIT;
HANDLE pending_temp = INVALID_HANDLE_VALUE;
bool stopping = false;

// Marks the open file for deletion, which happens when its last handle is
// closed (at the latest when the process ends).
bool delete_on_close(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

BOOL WINAPI on_console_stop(DWORD) {
  AcquireSRWLockExclusive(&pending_lock);
  if (pending_temp != INVALID_HANDLE_VALUE) delete_on_close(pending_temp);
  stopping = true;
  ReleaseSRWLockExclusive(&pending_lock);
  return FALSE;  // the next handler, the system's, ends the process
}

void set_pending_temp(HANDLE handle) {
  AcquireSRWLockExclusive(&pending_lock);
  pending_temp = handle;
  ReleaseSRWLockExclusive(&pending_lock);
}

// The name of a new temporary file, from what differs from process to
// process: the process number and the time.
std::wstring temp_name() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  char name[kTempNameLength + 1];
  make_temp_name((uint64_t{GetCurrentProcessId()} << 32) ^
                     static_cast<uint64_t>(now.QuadPart),
                 name);
  return std::wstring(name, name + kTempNameLength);
}

// Puts the open file at `final_path`, replacing what is there, with POSIX
// semantics where the system has them (Windows 10 1607 and later: a target
// that others hold open with delete sharing is replaced too), else with the
// classic rename. Both rename the file that was opened, not whatever its
// name points to by then. Returns 0 or the error.
int rename_over(HANDLE file, const std::wstring& final_path) {
  // The name in the object manager's form: \??\C:\... for \\?\C:\...
  const std::wstring name = L"\\??\\" + final_path.substr(4);
  // FILE_RENAME_INFO: a DWORD of flags (a BOOLEAN before the flags existed),
  // the root handle, the name's length in bytes and the name.
  const size_t name_offset = offsetof(FILE_RENAME_INFO, FileName);
  const size_t name_bytes = name.size() * sizeof(wchar_t);
  const size_t size = name_offset + name_bytes + sizeof(wchar_t);
  // Zeroed, and aligned for the handle in it.
  std::vector<ULONGLONG> buffer((size + sizeof(ULONGLONG) - 1) /
                                sizeof(ULONGLONG));
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer.data());
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(bytes);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(bytes + name_offset, name.data(), name_bytes);
  const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  std::memcpy(bytes, &flags, sizeof flags);
  if (SetFileInformationByHandle(file, kFileRenameInfoEx, bytes,
                                 static_cast<DWORD>(size))) {
    return 0;
  }
  const DWORD code = GetLastError();
  if (code != ERROR_INVALID_PARAMETER && code != ERROR_INVALID_FUNCTION &&
      code != ERROR_NOT_SUPPORTED && code != ERROR_CALL_NOT_IMPLEMENTED) {
    return errno_from_windows(code);
  }
  // The system or the filesystem lacks the POSIX rename.
  const DWORD replace = TRUE;
  std::memcpy(bytes, &replace, sizeof replace);
  if (SetFileInformationByHandle(file, FileRenameInfo, bytes,
                                 static_cast<DWORD>(size))) {
    return 0;
  }
  return last_error();
}

// Starts replacing `final_path` (an extended path): a new file in its
// folder, for the bytes to be written to, with `attributes`, the replaced
// file's (FILE_ATTRIBUTE_NORMAL for a new one). It is deleted if the console
// asks the process to stop. Returns 0 or the error.
int start_replace(const std::wstring& final_path, DWORD attributes,
                  std::wstring* temp_path, ScopedHandle* temp) {
  static bool handler_set = false;
  if (!handler_set) {
    handler_set = SetConsoleCtrlHandler(on_console_stop, TRUE) != 0;
  }

  const std::wstring folder = final_path.substr(0, final_path.rfind(L'\\'));
  const DWORD kept =
      attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  for (int attempt = 0; attempt < kTempNameTries && !temp->valid(); ++attempt) {
    *temp_path = folder + L"\\" + temp_name();
    // No sharing: nobody else can open, rename or delete the file while it
    // is written. DELETE lets this handle rename it, or delete it.
    temp->reset(CreateFileW(temp_path->c_str(), GENERIC_WRITE | DELETE, 0,
                            nullptr, CREATE_NEW,
                            kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!temp->valid()) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        return open_error(code, final_path);
      }
    }
  }
  if (!temp->valid()) return EEXIST;
  set_pending_temp(temp->get());
  return 0;
}

// Ends a replace. With `error` 0 (the bytes are all written) the temporary
// file is flushed and renamed over `final_path`; otherwise, and when that
// fails, it is deleted and the final path is left as it was. Returns 0 or
// the error.
int end_replace(const std::wstring& final_path, const std::wstring& temp_path,
                ScopedHandle* temp, int error) {
  if (error == 0 && !FlushFileBuffers(temp->get())) error = last_error();
  if (error == 0) {
    AcquireSRWLockExclusive(&pending_lock);
    error = stopping ? EINTR : rename_over(temp->get(), final_path);
    pending_temp = INVALID_HANDLE_VALUE;
    ReleaseSRWLockExclusive(&pending_lock);
  }
  if (error != 0) {
    set_pending_temp(INVALID_HANDLE_VALUE);
    const bool marked = delete_on_close(temp->get());
    temp->reset();
    if (!marked) DeleteFileW(temp_path.c_str());
    return error;
  }
  // Make the rename itself durable, as a write-through move does. The file
  // is already in place, so a failure here is no reason to report one.
  FlushFileBuffers(temp->get());
  return 0;
}

// The path of the file itself, links followed, in extended form. Returns 0
// or the error.
int real_path(HANDLE file, std::wstring* path) {
  for (const DWORD volume : {VOLUME_NAME_DOS, VOLUME_NAME_GUID}) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetFinalPathNameByHandleW(
          file, &buffer[0], static_cast<DWORD>(buffer.size()),
          FILE_NAME_NORMALIZED | volume);
      if (length == 0) break;
      if (length < buffer.size()) {
        buffer.resize(length);
        *path = buffer;
        return 0;
      }
      buffer.resize(length);
    }
    // A volume mounted in a folder has no drive letter: its GUID name does.
  }
  return last_error();
}

// What the output names, decided once on the object opened.
struct OutputTarget {
  enum Kind { kNewFile, kReplace, kDevice } kind = kNewFile;
  std::wstring path;  // the file to write or replace, links followed
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // of the file replaced
  ScopedHandle device;  // kDevice: the device or pipe, open for writing
};

// Opens what `full` names with the rights that writing to it directly
// needs, and no more: writing data, and reading attributes to tell what it
// is. What it is, a file or a device, is then told from this handle, and a
// device is written through it: a second open of a pipe would take a second
// instance of it, or wait for one.
ScopedHandle open_existing_output(const std::wstring& full) {
  // Backup semantics let a folder be opened too, so that it can be told
  // apart from a file.
  return ScopedHandle(CreateFileW(
      full.c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The error of a failed open of an output that exists, GetLastError()
// already read. A folder that may not be opened for writing is EISDIR, as on
// the other systems; its name is looked at again only to choose the message.
int output_open_error(DWORD code, const std::wstring& full) {
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return EISDIR;
    }
  }
  return open_error(code, full);
}

// A name that opens nothing becomes a new file, unless it is a link to
// nothing: where that points cannot be resolved, and renaming over the link
// would turn it into a file.
int inspect_new_name(const std::wstring& full, OutputTarget* target) {
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return ENOENT;
  }
  target->kind = OutputTarget::kNewFile;
  return 0;
}

// An output on a disk: a folder is refused, a file is replaced unless it is
// read-only. `file` is the output, open for writing.
int inspect_file(HANDLE file, const std::wstring& full, OutputTarget* target) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return last_error();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  // Replacing goes through the folder, which would let a file be replaced
  // that the caller may not write. The open for writing kept the file's
  // access rights, and failed while another program held the file open
  // without letting others write to it; the read-only attribute is kept
  // here, for it does not hold back every caller (wine's root user).
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
  target->kind = OutputTarget::kReplace;
  target->attributes = info.dwFileAttributes;
  const int error = real_path(file, &target->path);
  if (error == 0) return 0;
  // Some filesystems (RAM disks, some network redirectors; wine for paths
  // past MAX_PATH) give no final path. The path as given names the file
  // itself unless its last part is a link, which links in the folder part
  // do not change: the temporary file goes through the same folders.
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return error;
  }
  target->path = full;
  return 0;
}

// Finds out what `full` (an extended path, or one in the device namespace)
// names, from what it opens and never from how it is spelled: a file
// reached through \\.\C:\... is a file like any other. Returns 0 or the
// error.
int inspect_output(const std::wstring& full, OutputTarget* target) {
  target->path = full;
  // The file the path names, or the file that a link points to.
  ScopedHandle output = open_existing_output(full);
  if (!output.valid()) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? inspect_new_name(full, target)
                                        : output_open_error(code, full);
  }
  // NUL, CON and COM ports are character devices, pipes are pipes: there
  // is nothing to replace.
  if (GetFileType(output.get()) != FILE_TYPE_DISK) {
    target->kind = OutputTarget::kDevice;
    target->device = std::move(output);
    return 0;
  }
  return inspect_file(output.get(), full, target);
}

}  // namespace

// An output being written: a device or pipe written in place, or a
// temporary file that replaces the final file at the end.
struct OutputFile {
  bool in_place = false;
  ScopedHandle file;        // the device, or the temporary file
  std::wstring final_path;  // the file replaced, links followed
  std::wstring temp_path;
};

namespace {

int open_output(const char* path, OutputFile* output) {
  std::wstring full;
  if (const int error = full_path(path, &full)) return error;
  OutputTarget target;
  if (const int error = inspect_output(full, &target)) return error;
  // Written through the handle that told what it is; not flushed at the
  // end: on a pipe that would wait until the reader has read all.
  if (target.kind == OutputTarget::kDevice) {
    output->in_place = true;
    output->file = std::move(target.device);
    return 0;
  }
  // The file is no longer held open here: a file that has open handles
  // cannot be renamed over.
  output->final_path = target.path;
  return start_replace(target.path, target.attributes, &output->temp_path,
                       &output->file);
}

}  // namespace

void platform_prepare_process() {
  // No dialog boxes (a drive that is not ready, a crash): a failure is a
  // message and a status.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
               SEM_NOOPENFILEERRORBOX);
  // Messages and help end lines with "\n" alone, as on the other systems,
  // rather than with "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Whatever system error the runtime met while starting is not the one of
  // a write that may fail later (see platform_stream_error).
  _doserrno = 0;
}

uint8_t* platform_map_pages(size_t size) {
  // Committed pages read as zero. They are not touched here: Windows has no
  // call that makes fresh pages present at once, so each is made present as
  // it is first written.
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void platform_unmap_pages(uint8_t* data, size_t) {
  VirtualFree(data, 0, MEM_RELEASE);
}

int platform_open_input(const char* path, InputFile* file) {
  try {
    std::wstring full;
    if (const int error = full_path(path, &full)) return error;
    // A pipe without a server fails at once rather than being waited for.
    HANDLE handle = CreateFileW(
        full.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return open_error(GetLastError(), full);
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
    const DWORD piece = static_cast<DWORD>(size < kIoPiece ? size : kIoPiece);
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

// The identity of a regular file: its volume and its file number, in the
// 128-bit form where the filesystem has it (ReFS numbers need all 128).
struct FileIdentity {
  bool long_form = false;  // from FileIdInfo rather than the older pair
  uint64_t volume = 0;
  uint8_t id[16] = {};
};

// An identity can be trusted only when the filesystem gave both parts. Some
// network and user-mode filesystems, and wine for every volume it has no
// serial number for, report serial number 0, and may number the files of
// every volume from the same start: two files would get one identity.
bool trusted(const FileIdentity& identity) {
  static const uint8_t kNone[sizeof identity.id] = {};
  return identity.volume != 0 &&
         std::memcmp(identity.id, kNone, sizeof kNone) != 0;
}

// The identity in its 128-bit form (Windows 8 and later). False where the
// system or the filesystem lacks it.
bool long_identity(HANDLE file, FileIdentity* identity) {
  struct {
    ULONGLONG volume;
    BYTE id[16];
  } id_info;  // FILE_ID_INFO
  if (!GetFileInformationByHandleEx(file, kFileIdInfo, &id_info,
                                    sizeof id_info)) {
    return false;
  }
  identity->long_form = true;
  identity->volume = id_info.volume;
  std::memcpy(identity->id, id_info.id, sizeof identity->id);
  return true;
}

// The identity in the form every version has: the 32-bit volume serial
// number and the 64-bit file index.
FileIdentity short_identity(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity identity;
  const uint64_t index =
      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity.volume = info.dwVolumeSerialNumber;
  std::memcpy(identity.id, &index, sizeof index);
  return identity;
}

// The identity of the regular file at `path`. False when there is no file
// there, or no identity that can be trusted.
bool identify(const char* path, FileIdentity* identity) {
  std::wstring full;
  if (full_path(path, &full) != 0) return false;
  const ScopedHandle file = open_existing(full, FILE_READ_ATTRIBUTES);
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !is_regular_file(file.get(), &info)) return false;
  if (long_identity(file.get(), identity) && trusted(*identity)) return true;
  *identity = short_identity(info);
  return trusted(*identity);
}

}  // namespace

bool platform_same_file(const char* first, const char* second) {
  // Where either identity cannot be trusted, the files are taken for two:
  // the target is then read on its own, which is right in either case.
  try {
    FileIdentity a, b;
    return identify(first, &a) && identify(second, &b) &&
           a.long_form == b.long_form && a.volume == b.volume &&
           std::memcmp(a.id, b.id, sizeof a.id) == 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int platform_open_output(const char* path, uint64_t, OutputFile** file) {
  *file = nullptr;
  OutputFile* output = new (std::nothrow) OutputFile;
  if (output == nullptr) return ENOMEM;
  int error;
  try {
    error = open_output(path, output);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (error != 0) {
    delete output;
    return error;
  }
  *file = output;
  return 0;
}

int platform_append(OutputFile* file, const uint8_t* data, size_t size) {
  return write_all(file->file.get(), data, size);
}

int platform_finish(OutputFile* file) {
  const int error =
      file->in_place
          ? 0
          : end_replace(file->final_path, file->temp_path, &file->file, 0);
  delete file;
  return error;
}

void platform_abandon(OutputFile* file) {
  if (!file->in_place) {
    end_replace(file->final_path, file->temp_path, &file->file, ECANCELED);
  }
  delete file;
}

int platform_stream_error(int error) {
  // The runtime keeps the system's code of its last failed call beside
  // errno. It maps ERROR_NO_DATA and ERROR_BROKEN_PIPE to EINVAL.
  const unsigned long code = _doserrno;
  return code != 0 ? errno_from_windows(code) : error;
}

char** platform_arguments(int* argc, char** /*argv*/) {
  // The command line split as the C runtime splits it for wmain.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return nullptr;
  char** utf8 = new (std::nothrow) char*[static_cast<size_t>(count) + 1];
  if (utf8 == nullptr) return nullptr;
  for (int k = 0; k < count; ++k) {
    // A name with a lone surrogate, which UTF-8 cannot hold, gets U+FFFD in
    // its place.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, nullptr, 0,
                                           nullptr, nullptr);
    if (needed <= 0) return nullptr;
    utf8[k] = new (std::nothrow) char[static_cast<size_t>(needed)];
    if (utf8[k] == nullptr ||
        WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, utf8[k], needed, nullptr,
                            nullptr) != needed) {
      return nullptr;
    }
  }
  utf8[count] = nullptr;
  LocalFree(wide);
  *argc = count;
  return utf8;
}

void platform_report_painted(uint64_t) {
  // The command prints nothing on success.
}
