// Writing a buffer whole to a descriptor, past the page cache where the
// system allows, and making it durable.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/config.h"
#include "platform/posix/internal.h"

namespace posix {

// Writes all `size` bytes, repeating partial writes. Returns 0 or the error.
int write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size < kMaxPiece ? size : kMaxPiece);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that makes no progress, or claims more than it was given,
    // would never finish.
    if (done == 0 || static_cast<size_t>(done) > size) return EIO;
    data += done;
    size -= static_cast<size_t>(done);
  }
  return 0;
}

// Writes all `size` bytes to a new regular file from its position on. A
// large buffer bypasses the page cache where the system allows: its bytes
// then go from the buffer to the disk without being copied into cache
// pages, which would be fresh memory to find, zero and fill. Returns 0 or
// the error.
int write_uncached(int fd, const uint8_t* data, size_t size) {
  const bool large = is_large(data, size);
#if RECOLOR_HAVE_O_DIRECT
  // The whole blocks with O_DIRECT; the last partial block, and everything
  // after O_DIRECT is refused (EINVAL: the filesystem or the alignment does
  // not allow it), through the page cache as usual.
  constexpr size_t kChunk = size_t{64} << 20;
  const int flags = large ? fcntl(fd, F_GETFL) : -1;
  size_t direct = size / kBlock * kBlock;
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) direct = 0;
  while (direct > 0) {
    const ssize_t done = write(fd, data, direct < kChunk ? direct : kChunk);
    if (done < 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL) break;
      return errno;
    }
    if (done == 0 || static_cast<size_t>(done) > direct) return EIO;
    data += done;
    size -= static_cast<size_t>(done);
    // A part of a block written leaves the rest unaligned for O_DIRECT.
    direct = static_cast<size_t>(done) % kBlock == 0
                 ? direct - static_cast<size_t>(done)
                 : 0;
  }
  if (flags >= 0 && fcntl(fd, F_SETFL, flags) != 0) return errno;
#elif RECOLOR_HAVE_F_NOCACHE
  // Without O_DIRECT (macOS), the file is marked to be kept out of the
  // cache; a refusal only costs the copy.
  if (large) fcntl(fd, F_NOCACHE, 1);
#else
  (void)large;
#endif
  return write_all(fd, data, size);
}

// Makes the file's bytes durable. Returns 0 or the error.
int sync_file(int fd) {
#if RECOLOR_HAVE_F_FULLFSYNC
  // fsync on macOS hands the bytes to the drive, whose cache may still lose
  // them; this flushes that cache too. Filesystems that cannot do it get
  // fsync.
  if (fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  while (fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace posix
