// The platform layer for Linux, macOS and the other POSIX systems.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "bitmap/platform.h"

void platform_prepare_process() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

const char* platform_error_text(int error) { return std::strerror(error); }

uint8_t* platform_map_pages(size_t size) {
  void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
    // The pages are not marked for huge pages: where the system gives freed
    // memory back to a host (a virtual machine), a huge page first touched
    // after a pause costs several times what its 512 small pages do, and on
    // faulting the kernel may stop to compact memory for it.
#ifdef MADV_POPULATE_WRITE
  // One call faults the pages in, rather than one trap per page as they are
  // first touched. Kernels before 5.14 refuse it (EINVAL), which only costs
  // the traps.
  if (madvise(start, size, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
    munmap(start, size);
    return nullptr;
  }
#endif
  return static_cast<uint8_t*>(start);
}

void platform_unmap_pages(uint8_t* data, size_t size) { munmap(data, size); }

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
    const ssize_t got = read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void platform_close_input(InputFile file) {
  close(static_cast<int>(file.handle));
}

bool platform_same_file(const char* first, const char* second) {
  struct stat a, b;
  return stat(first, &a) == 0 && stat(second, &b) == 0 && S_ISREG(a.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

struct FreeString {
  void operator()(char* text) const { std::free(text); }
};
using CString = std::unique_ptr<char, FreeString>;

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
int write_in_place(const char* path, const uint8_t* data, size_t size) {
  const int fd = open_retrying(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = write_all(fd, data, size);
  if (close(fd) != 0 && error == 0) return errno;
  return error;
}

// A new string: the folder part of `path` ("." for a bare name, "" for a
// name in the root) followed by `name`, which starts with a slash; null when
// memory is short.
CString in_folder_of(const char* path, const char* name) {
  const char* slash = std::strrchr(path, '/');
  const char* folder = slash == nullptr ? "." : path;
  const size_t folder_length =
      slash == nullptr ? 1 : static_cast<size_t>(slash - path);
  const size_t name_length = std::strlen(name);
  CString joined(
      static_cast<char*>(std::malloc(folder_length + name_length + 1)));
  if (!joined) return joined;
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
int replace_file(const char* final_path, const struct stat* existing,
                 const uint8_t* data, size_t size) {
  const CString temp_path = in_folder_of(final_path, "/.recolor-XXXXXX");
  if (!temp_path) return ENOMEM;
  remove_temp_on_interrupt();
  const int fd = mkostemp(temp_path.get(), O_CLOEXEC);
  if (fd < 0) return errno;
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
  if (error == 0) error = write_new_file(fd, data, size);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp_path.get(), final_path) != 0) {
    error = errno;
  }
  if (error != 0) unlink(temp_path.get());
  pending_temp_path = nullptr;
  if (error != 0) return error;

  // Make the rename itself durable. The file is already in place, so a
  // folder that cannot be synced is no reason to report a failure.
  const CString folder_path = in_folder_of(final_path, "/.");
  const int folder =
      folder_path ? open_retrying(folder_path.get(), O_RDONLY | O_CLOEXEC) : -1;
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return 0;
}

}  // namespace

int platform_write_output(const char* path, const uint8_t* data, size_t size) {
  struct stat target;
  if (stat(path, &target) == 0) {
    if (!S_ISREG(target.st_mode)) return write_in_place(path, data, size);
    // Replacing goes through the folder, which would let a file be replaced
    // that the caller may not write; keep the file's own permission.
    if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return errno;
    struct stat link;
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
      // Replace the file that the link points to, so the link stays a link.
      const CString resolved(realpath(path, nullptr));
      if (!resolved) return errno;
      return replace_file(resolved.get(), &target, data, size);
    }
    return replace_file(path, &target, data, size);
  }
  if (errno != ENOENT) return errno;
  struct stat link;
  if (lstat(path, &link) == 0) {
    // A link to nothing: where it points cannot be resolved, and renaming
    // over the link would turn it into a file.
    return ENOENT;
  }
  return replace_file(path, nullptr, data, size);
}
