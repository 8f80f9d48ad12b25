// Saving a Bitmap: re-encoding the grid into the file bytes and replacing the
// output without ever leaving it half written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "bitmap/bitmap.h"
#include "bitmap/pixel_walk.h"

namespace {

struct FreeString {
  void operator()(char* text) const { std::free(text); }
};
using CString = std::unique_ptr<char, FreeString>;

[[noreturn]] void write_failed(int error) {
  std::fprintf(stderr, "Error writing file: %s\n", std::strerror(error));
  std::exit(1);
}

// Writes all `size` bytes, repeating partial writes. Returns 0 or the error.
int write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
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

// Writes all `size` bytes to a new regular file, the whole blocks of a large
// page-aligned buffer with O_DIRECT: they then go from the buffer to the disk
// without being copied into page-cache pages, which would be fresh memory to
// find, zero and fill. The last partial block, and everything after O_DIRECT
// is refused (EINVAL: the filesystem or the alignment does not allow it), is
// written through the page cache as usual. Returns 0 or the error.
int write_new_file(int fd, const uint8_t* data, size_t size) {
  constexpr size_t kBlock = 4096;
  constexpr size_t kChunk = size_t{64} << 20;
  const int flags = fcntl(fd, F_GETFL);
  size_t direct = size / kBlock * kBlock;
  if (flags < 0 || size < (size_t{1} << 20) ||
      reinterpret_cast<uintptr_t>(data) % kBlock != 0 ||
      fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
    direct = 0;
  }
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
  return write_all(fd, data, size);
}

// The temporary file being written, removed if the process is interrupted
// (SIGINT, SIGTERM, SIGHUP) before it is renamed into place.
const char* volatile pending_temp_path = nullptr;

extern "C" void remove_pending_temp(int signal_number) {
  if (pending_temp_path != nullptr) unlink(pending_temp_path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void remove_temp_on_interrupt() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old_action;
    // A signal that the caller ignores stays ignored.
    if (sigaction(signal_number, nullptr, &old_action) == 0 &&
        old_action.sa_handler != SIG_IGN) {
      std::signal(signal_number, remove_pending_temp);
    }
  }
}

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes to an existing file that is not a regular one (a device, a FIFO):
// there is nothing to replace, and renaming over it would destroy it.
void write_in_place(const Bitmap* bitmap, const char* path) {
  const int fd = open_retrying(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) write_failed(errno);
  const int error =
      write_all(fd, bitmap->file_bytes.data, bitmap->file_bytes.size);
  if (error != 0) write_failed(error);
  if (close(fd) != 0) write_failed(errno);
}

// A new string: the folder part of `path` ("." for a bare name, "" for a
// name in the root) followed by `name`, which starts with a slash.
CString in_folder_of(const char* path, const char* name) {
  const char* slash = std::strrchr(path, '/');
  const char* folder = slash == nullptr ? "." : path;
  const size_t folder_length =
      slash == nullptr ? 1 : static_cast<size_t>(slash - path);
  const size_t name_length = std::strlen(name);
  CString joined(
      static_cast<char*>(std::malloc(folder_length + name_length + 1)));
  if (!joined) fatal_error("Out of memory");
  std::memcpy(joined.get(), folder, folder_length);
  std::memcpy(joined.get() + folder_length, name, name_length + 1);
  return joined;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the bytes to a new file in the folder of `final_path`, syncs it and
// renames it over `final_path`. `existing` describes the file being replaced,
// or is null for a new one. On failure the temporary file is removed and the
// final path is left as it was.
void replace_file(const Bitmap* bitmap, const char* final_path,
                  const struct stat* existing) {
  const CString temp_path = in_folder_of(final_path, "/.recolor-XXXXXX");
  remove_temp_on_interrupt();
  const int fd = mkostemp(temp_path.get(), O_CLOEXEC);
  if (fd < 0) write_failed(errno);
  pending_temp_path = temp_path.get();

  int error = 0;
  if (existing != nullptr) {
    // Keeping the owner only works with the right to change it; the
    // permission bits are set after it, since a change of owner clears the
    // set-user-ID and set-group-ID bits.
    if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
      // Not ours to give away: the file keeps its new owner.
    }
    if (fchmod(fd, existing->st_mode & 07777) != 0) error = errno;
  } else {
    if (fchmod(fd, new_file_mode()) != 0) error = errno;
  }
  if (error == 0) {
    error =
        write_new_file(fd, bitmap->file_bytes.data, bitmap->file_bytes.size);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp_path.get(), final_path) != 0) {
    error = errno;
  }
  if (error != 0) unlink(temp_path.get());
  pending_temp_path = nullptr;
  if (error != 0) write_failed(error);

  // Make the rename itself durable. The file is already in place, so a
  // folder that cannot be synced is no reason to report a failure.
  const CString folder_path = in_folder_of(final_path, "/.");
  const int folder = open_retrying(folder_path.get(), O_RDONLY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
}

}  // namespace

void bitmap_save(Bitmap* bitmap, const char* path) {
  walk_pixel_area(bitmap, encode_channel);

  // A write past the file-size limit then fails with EFBIG, and a write to
  // a pipe whose reader has gone with EPIPE: both are reported and cleaned
  // up instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  struct stat target;
  if (stat(path, &target) == 0) {
    if (!S_ISREG(target.st_mode)) {
      write_in_place(bitmap, path);
      return;
    }
    // Replacing goes through the folder, which would let a file be replaced
    // that the caller may not write; keep the file's own permission.
    if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) write_failed(errno);
    struct stat link;
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
      // Replace the file that the link points to, so the link stays a link.
      const CString resolved(realpath(path, nullptr));
      if (!resolved) write_failed(errno);
      replace_file(bitmap, resolved.get(), &target);
    } else {
      replace_file(bitmap, path, &target);
    }
    return;
  }
  if (errno != ENOENT) write_failed(errno);
  struct stat link;
  if (lstat(path, &link) == 0) {
    // A link to nothing: where it points cannot be resolved, and renaming
    // over the link would turn it into a file.
    write_failed(ENOENT);
  }
  replace_file(bitmap, path, nullptr);
}
