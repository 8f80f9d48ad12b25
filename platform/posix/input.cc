// The input calls of the POSIX platform layer: an input is opened, measured
// and read whole, then closed; which file it is, by device and inode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"

int platform_open_input(const char* path, InputFile* file) {
  int fd;
  // Without blocking, so that a FIFO with no writer is refused at once
  // rather than waited on.
  do {
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  file->handle = fd;
  return 0;
}

bool platform_input_length(InputFile file, uint64_t* length) {
  const int fd = static_cast<int>(file.handle);
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) ||
      S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    return false;
  }
  // Reads from here on may block as usual.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
  *length = static_cast<uint64_t>(end);
  return true;
}

bool platform_read_input(InputFile file, uint8_t* data, size_t size) {
  const int fd = static_cast<int>(file.handle);
  size_t done = 0;
  while (done < size) {
    const size_t piece =
        size - done < posix::kMaxPiece ? size - done : posix::kMaxPiece;
    const ssize_t got = read(fd, data + done, piece);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void platform_close_input(InputFile file) {
  close(static_cast<int>(file.handle));
}

InputIdentity platform_input_identity(InputFile file) {
  InputIdentity identity;
  struct stat info;
  if (fstat(static_cast<int>(file.handle), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return identity;
  }
  // The device and the inode, each stored in the record's fields at their
  // full width (an inode number can take 64 bits).
  const uint64_t inode = static_cast<uint64_t>(info.st_ino);
  identity.known = true;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  std::memcpy(identity.id, &inode, sizeof inode);
  return identity;
}
