// The process and memory calls of the POSIX platform layer.
#include <sys/mman.h>

#include <cerrno>
#include <csignal>

#include "platform/config.h"
#include "platform/platform.h"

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

char** platform_arguments(int*, char** argv) { return argv; }

int platform_stream_error(int error) { return error; }

void platform_report_painted(uint64_t) {
  // The command prints nothing on success.
}
