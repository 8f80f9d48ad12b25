// The process, memory and input calls of the POSIX platform layer.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "bitmap/config.h"
#include "bitmap/platform.h"
#include "bitmap/posix_internal.h"

namespace {

void ignore_signal(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void platform_prepare_process() {
  // From the first line of main on, so that even a message that cannot be
  // written ends with status 1 rather than with the signal.
  ignore_signal(SIGXFSZ);
  ignore_signal(SIGPIPE);
}

uint8_t* platform_map_pages(size_t size) {
  void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) return nullptr;
    // The pages are not marked for huge pages: where the system gives freed
    // memory back to a host (a virtual machine), a huge page first touched
    // after a pause costs several times what its 512 small pages do, and on
    // faulting the kernel may stop to compact memory for it.
#if RECOLOR_HAVE_MADV_POPULATE_WRITE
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

bool platform_same_file(const char* first, const char* second) {
  struct stat a, b;
  return stat(first, &a) == 0 && stat(second, &b) == 0 && S_ISREG(a.st_mode) &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
