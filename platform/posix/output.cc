// The output calls of platform.h on POSIX systems: the name is resolved
// once (output_name.cc); an existing device or FIFO is written in
// place, and anything else is replaced (replace.cc) by a new file that
// the writer (write_io_uring.cc or write_plain.cc) fills.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace posix {
namespace {

// Opens an existing output that is not a regular file (a device, a FIFO) to
// be written directly: there is nothing to replace, and renaming over it
// would destroy it. Returns 0 or the error.
int open_in_place(const Output& out, Fd* device) {
  int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  if (!out.through_kernel) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = openat(out.folder.fd, out.name.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  Fd file(fd);
  struct stat opened;
  if (fstat(fd, &opened) != 0) return errno;
  // Something else was put under the name since it was looked up.
  if (!same_object(opened, out.entry.info)) return EAGAIN;
  *device = std::move(file);
  return 0;
}

}  // namespace
}  // namespace posix

// An output being written: a device or FIFO written in place, or a new file
// that replaces the final name at the end.
struct OutputFile {
  posix::Output out;
  bool in_place = false;
  posix::Fd device;
  posix::Replacement replacement;
  posix::FileWriter* writer = nullptr;
};

namespace {

// Resolves the output and gets it ready for its bytes: a device or FIFO is
// opened, a regular file or a new name gets its temporary file.
int open_output(const char* path, uint64_t size, OutputFile* file) {
  posix::Output& out = file->out;
  int error = posix::resolve_output(path, &out);
  if (error != 0) return error;
  if (out.exists && !S_ISREG(out.entry.info.st_mode)) {
    file->in_place = true;
    return posix::open_in_place(out, &file->device);
  }
  if (out.exists) {
    error = posix::check_writable(out);
    if (error != 0) return error;
  }
  error = posix::start_replace(out, &file->replacement);
  if (error != 0) return error;
  error = posix::start_writing(file->replacement.file.fd, size, &file->writer);
  if (error != 0) posix::end_replace(out, &file->replacement, error);
  return error;
}

}  // namespace

int platform_open_output(const char* path, uint64_t size, OutputFile** file) {
  *file = nullptr;
  OutputFile* output = new (std::nothrow) OutputFile;
  if (output == nullptr) return ENOMEM;
  int error;
  // The names are held in strings, whose memory may be short.
  try {
    error = open_output(path, size, output);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (error != 0) {
    delete output;
    return error;
  }
  *file = output;
  return 0;
}

int platform_append(OutputFile* file, const uint8_t* data, size_t size) {
  if (file->in_place) return posix::write_all(file->device.fd, data, size);
  return posix::write_next(file->writer, data, size);
}

int platform_finish(OutputFile* file) {
  int error;
  if (file->in_place) {
    error = close(file->device.release()) != 0 ? errno : 0;
  } else {
    error = posix::finish_writing(file->writer);
    error = posix::end_replace(file->out, &file->replacement, error);
  }
  delete file;
  return error;
}

void platform_abandon(OutputFile* file) {
  if (!file->in_place) {
    posix::stop_writing(file->writer);
    posix::end_replace(file->out, &file->replacement, ECANCELED);
  }
  delete file;
}
