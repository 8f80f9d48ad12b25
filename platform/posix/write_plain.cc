// The writer of a new regular file on the systems without Linux's io_uring
// (macOS, the BSDs, a build with RECOLOR_GENERIC_POSIX), and on Linux where
// the kernel's headers lack it.
#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/posix/internal.h"

namespace posix {

// A new regular file written as its bytes are handed over: the pieces that
// follow each other in memory are collected and written in one go, past the
// page cache where the system allows, at the end or when a piece from
// elsewhere comes.
struct FileWriter {
  int fd = -1;
  const uint8_t* run = nullptr;
  size_t run_length = 0;
};

int start_writing(int fd, uint64_t size, FileWriter** writer) {
  if (size > SIZE_MAX) return EFBIG;
  *writer = new (std::nothrow) FileWriter;
  if (*writer == nullptr) return ENOMEM;
  (*writer)->fd = fd;
  return 0;
}

int write_next(FileWriter* writer, const uint8_t* data, size_t size) {
  if (writer->run_length > 0 && data != writer->run + writer->run_length) {
    const int error =
        write_uncached(writer->fd, writer->run, writer->run_length);
    if (error != 0) return error;
    writer->run_length = 0;
  }
  if (writer->run_length == 0) writer->run = data;
  writer->run_length += size;
  return 0;
}

int finish_writing(FileWriter* writer) {
  const int error = write_uncached(writer->fd, writer->run, writer->run_length);
  delete writer;
  return error;
}

void stop_writing(FileWriter* writer) { delete writer; }

}  // namespace posix
