// The tool's own texts for the error numbers that it can report, worded as
// the GNU C library words them, so that a failure with one cause gets one
// message on every system: the C libraries of macOS, the BSDs and musl, and
// Windows, word many of them otherwise ("Cross-device link", "Undefined
// error: 0").
#include <cerrno>
#include <cstdio>

#include "platform/config.h"
#include "platform/platform.h"

namespace {

struct ErrorText {
  int number;
  const char* text;
};

// The errors of the calls that open, read, write, sync, rename and look up
// files, their owners, modes and extended attributes, and map memory, on
// local and remote filesystems. Where two names share a number (EAGAIN and
// EWOULDBLOCK, ENOTSUP and EOPNOTSUPP on Linux) the first entry answers.
constexpr ErrorText kTexts[] = {
    {0, "Success"},
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {ENXIO, "No such device or address"},
    {E2BIG, "Argument list too long"},
    {EBADF, "Bad file descriptor"},
    {EAGAIN, "Resource temporarily unavailable"},
    {EWOULDBLOCK, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Invalid cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many open files in system"},
    {EMFILE, "Too many open files"},
    {ENOTTY, "Inappropriate ioctl for device"},
    {ETXTBSY, "Text file busy"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Illegal seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {ERANGE, "Numerical result out of range"},
    {EDEADLK, "Resource deadlock avoided"},
    {ENAMETOOLONG, "File name too long"},
    {ENOLCK, "No locks available"},
    {ENOSYS, "Function not implemented"},
    {ENOTEMPTY, "Directory not empty"},
    {ELOOP, "Too many levels of symbolic links"},
    {ENODATA, "No data available"},
    {EOVERFLOW, "Value too large for defined data type"},
    {EILSEQ, "Invalid or incomplete multibyte or wide character"},
    {ENOTSUP, "Operation not supported"},
    {EOPNOTSUPP, "Operation not supported"},
    {ECONNRESET, "Connection reset by peer"},
    {ENOBUFS, "No buffer space available"},
    {ENOTCONN, "Transport endpoint is not connected"},
    {ETIMEDOUT, "Connection timed out"},
    {EHOSTUNREACH, "No route to host"},
    {ECANCELED, "Operation canceled"},
// Names that not every C library has (MinGW-w64 lacks these; the last four
// are Linux's own), as cmake/features.cmake found them.
#if RECOLOR_HAVE_EHOSTDOWN
    {EHOSTDOWN, "Host is down"},
#endif
#if RECOLOR_HAVE_ESTALE
    {ESTALE, "Stale file handle"},
#endif
#if RECOLOR_HAVE_EDQUOT
    {EDQUOT, "Disk quota exceeded"},
#endif
#if RECOLOR_HAVE_EUCLEAN
    {EUCLEAN, "Structure needs cleaning"},
#endif
#if RECOLOR_HAVE_EREMOTEIO
    {EREMOTEIO, "Remote I/O error"},
#endif
#if RECOLOR_HAVE_ENOMEDIUM
    {ENOMEDIUM, "No medium found"},
#endif
#if RECOLOR_HAVE_ENOKEY
    {ENOKEY, "Required key not available"},
#endif
};

}  // namespace

const char* platform_error_text(int error) {
  for (const ErrorText& entry : kTexts) {
    if (entry.number == error) return entry.text;
  }
  static char unknown[32];
  std::snprintf(
      unknown, sizeof unknown, "Unknown error %d",
      error >= kUnknownSystemError ? error - kUnknownSystemError : error);
  return unknown;
}
