// The Windows error codes mapped to errno values, in this one place, so that
// a failure gets the same message as on the other systems.
#include <cerrno>

#include "platform/windows/internal.h"

namespace windows {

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

}  // namespace windows
