// The design floor of bench/run: the memory and the I/O that a run of
// recolor cannot do without, and no pixel work.
//
//   design_floor INPUT OUTPUT         one file as reference and target
//   design_floor MASK INPUT OUTPUT    a mask and a target, two files
//
// For each file it reads (INPUT; MASK first, then INPUT) it reads the file
// into fresh memory and makes present a grid of four bytes per pixel, for
// the width and height of the BMP header: what a record holds. One file
// is one record, a mask run two. It then writes INPUT's bytes to a new file
// in OUTPUT's folder (the whole 4096-byte blocks of a large buffer with
// O_DIRECT, the rest through the page cache), syncs it, renames it over
// OUTPUT, syncs the folder and releases the buffers. Buffers of 1 MiB or
// more are pages of their own made present with MADV_POPULATE_WRITE,
// smaller ones come from calloc: the same choices as recolor's. Exit status
// 0, or 1 with a message.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/config.h"

namespace {

constexpr size_t kMapThreshold = size_t{1} << 20;
constexpr size_t kBlock = 4096;
constexpr size_t kChunk = size_t{64} << 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "design_floor: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(1);
}

// Zeroed, present memory of `size` bytes.
struct Buffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool mapped = false;

  explicit Buffer(size_t wanted) : size(wanted) {
    if (size >= kMapThreshold) {
      void* start = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (start == MAP_FAILED) fail("mmap");
#if RECOLOR_HAVE_MADV_POPULATE_WRITE
      madvise(start, size, MADV_POPULATE_WRITE);
#endif
      data = static_cast<uint8_t*>(start);
      mapped = true;
    } else {
      data = static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
      if (data == nullptr) fail("calloc");
    }
  }
  ~Buffer() {
    if (mapped) {
      munmap(data, size);
    } else {
      std::free(data);
    }
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

void write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) fail("write");
    data += done;
    size -= static_cast<size_t>(done);
  }
}

void write_file(int fd, const uint8_t* data, size_t size) {
  size_t direct = size >= kMapThreshold ? size / kBlock * kBlock : 0;
  const int flags = fcntl(fd, F_GETFL);
#if RECOLOR_HAVE_O_DIRECT
  if (direct > 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) direct = 0;
#else
  direct = 0;  // all through the page cache, as recolor's build does here
#endif
  while (direct > 0) {
    const ssize_t done = write(fd, data, direct < kChunk ? direct : kChunk);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0 || done % kBlock != 0) fail("direct write");
    data += done;
    size -= static_cast<size_t>(done);
    direct -= static_cast<size_t>(done);
  }
  if (fcntl(fd, F_SETFL, flags) != 0) fail("fcntl");
  write_all(fd, data, size);
}

uint32_t read_le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
         uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// A file read whole into fresh memory, and a grid for its pixels: a
// record's two buffers, made in the loader's order.
struct Record {
  std::unique_ptr<Buffer> file;
  std::unique_ptr<Buffer> grid;
};

Record load(const std::string& path) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("open " + path);
  struct stat info;
  if (fstat(in, &info) != 0) fail("fstat " + path);
  const size_t size = static_cast<size_t>(info.st_size);
  Record record;
  record.file = std::make_unique<Buffer>(size);
  uint8_t* bytes = record.file->data;
  for (size_t done = 0; done < size;) {
    const ssize_t got = read(in, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fail("read " + path);
    done += static_cast<size_t>(got);
  }
  close(in);
  if (size < 26) {
    errno = EINVAL;
    fail(path + " has no BMP header");
  }
  const uint32_t width = read_le32(bytes + 18);
  uint32_t height = read_le32(bytes + 22);
  if (height & 0x80000000u) height = 0u - height;
  record.grid = std::make_unique<Buffer>(size_t{width} * height * 4);
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: design_floor INPUT OUTPUT\n"
                 "       design_floor MASK INPUT OUTPUT\n");
    return 1;
  }
  const std::string input = argv[argc - 2];
  const std::string output = argv[argc - 1];
  Record mask;
  if (argc == 4) mask = load(argv[1]);
  const Record target = load(input);

  const size_t slash = output.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : output.substr(0, slash + 1);
  std::string temp = folder + "/.design-floor-XXXXXX";
  const int out = mkostemp(&temp[0], O_CLOEXEC);
  if (out < 0) fail("mkostemp in " + folder);
  write_file(out, target.file->data, target.file->size);
  if (fsync(out) != 0) fail("fsync");
  if (close(out) != 0) fail("close");
  if (rename(temp.c_str(), output.c_str()) != 0) fail("rename");
  const int dir = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}
