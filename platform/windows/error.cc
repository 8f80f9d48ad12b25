// The Windows error codes mapped to errno values, in this one place, so that
// a failure gets the same message as on the other systems. Every code that
// has a counterpart is listed; any other is reported as itself, unknown, and
// never taken for an errno value that might mislead ("Unknown error 1234",
// not "Invalid argument").
#include <cerrno>

#include "platform/windows/internal.h"

namespace windows {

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
    case ERROR_INVALID_NAME:  // a name with ? or * in it
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_OPEN_FAILED:
    case ERROR_DISK_CORRUPT:
    case ERROR_BUS_RESET:
    case ERROR_DEVICE_DOOR_OPEN:
    case ERROR_DEVICE_REQUIRES_CLEANING:
    case ERROR_BEGINNING_OF_MEDIA:
    case ERROR_EOM_OVERFLOW:
    case ERROR_FILEMARK_DETECTED:
    case ERROR_SETMARK_DETECTED:
    case ERROR_NO_DATA_DETECTED:
    case ERROR_INVALID_BLOCK_LENGTH:
      return EIO;
    default: {
      // Unknown, with its number; 0 too, a failure that left no code, which
      // must not read as success. Win32 codes are 16-bit: none comes near
      // the largest that the error number can hold.
      constexpr DWORD kLargest = DWORD{kUnknownSystemError} - 1;
      return kUnknownSystemError +
             static_cast<int>(code < kLargest ? code : kLargest);
    }
  }
}

// The errno value for the calling thread's last Windows error. Call it right
// after the failed call, before anything else can change the code.
int last_error() { return errno_from_windows(GetLastError()); }

}  // namespace windows
