// Replacing a file: a temporary file in its folder, a console guard that
// deletes it if the process is stopped meanwhile, and renaming it over the
// final file, with POSIX semantics where the system has them.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/temp_name.h"
#include "platform/windows/internal.h"

namespace windows {
namespace {

// Information classes by their fixed numbers, which the headers only name
// for newer target versions.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx =
    static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_...
constexpr DWORD kRenamePosixSemantics = 0x2;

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

}  // namespace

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

}  // namespace windows
