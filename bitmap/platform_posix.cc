// The platform layer for Linux, macOS and the other POSIX systems.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bitmap/config.h"
#if RECOLOR_HAVE_SYS_RANDOM_H
#include <sys/random.h>
#endif
#if RECOLOR_HAVE_PROC_FILESYSTEM
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#if RECOLOR_HAVE_IO_URING
// Linux's io_uring, through its system calls (the C library has no wrappers
// for them).
#include <linux/io_uring.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "bitmap/platform.h"
#include "bitmap/temp_name.h"

namespace {

// Reads and writes go in pieces of at most this many bytes: some systems
// (macOS) refuse counts above INT_MAX.
constexpr size_t kMaxPiece = size_t{1} << 30;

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
    const size_t piece = size - done < kMaxPiece ? size - done : kMaxPiece;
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

// The save. The output name is resolved once, one component at a time, each
// relative to a descriptor of the folder before it; every later step (the
// checks, the temporary file, the rename, the sync) works on those
// descriptors, never on a path built from the name, so that another user who
// changes names in a shared folder meanwhile cannot redirect it.
namespace {

// A descriptor that is closed when it goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int release() {
    const int value = fd;
    fd = -1;
    return value;
  }
  void reset(int value = -1) {
    if (fd >= 0) close(fd);
    fd = value;
  }
};

// Folders are held by descriptors that serve only to look names up in them.
#if RECOLOR_HAVE_O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif RECOLOR_HAVE_O_SEARCH
constexpr int kFolderFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinks = 40;

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int open_folder(int at, const char* name, Fd* folder) {
  const int fd = openat(at, name, kFolderFlags);
  if (fd < 0) return errno;
  folder->reset(fd);
  return 0;
}

// One entry of a folder, looked up once without following a link: what it
// is and, where the system allows, a descriptor of the entry itself (of the
// link, when it is one) that later steps use in place of its name.
struct Entry {
  Fd fd;
  struct stat info;
};

int look_up(int folder, const char* name, Entry* entry) {
#if RECOLOR_HAVE_O_PATH
  const int fd = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  entry->fd.reset(fd);
  return fstat(fd, &entry->info) == 0 ? 0 : errno;
#else
  if (fstatat(folder, name, &entry->info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  if (S_ISDIR(entry->info.st_mode)) {
    const int fd = openat(folder, name, kFolderFlags | O_NOFOLLOW);
    if (fd < 0) return errno;
    entry->fd.reset(fd);
    struct stat opened;
    if (fstat(fd, &opened) != 0) return errno;
    // Another folder was put under the name between the two looks.
    if (!same_object(opened, entry->info)) return EAGAIN;
  }
  return 0;
#endif
}

// The text of the link `entry`, which is `name` in `folder`.
int read_link(int folder, const char* name, const Entry& entry,
              std::string* text) {
  // The process filesystem gives its links no length.
  size_t capacity = entry.info.st_size > 0
                        ? static_cast<size_t>(entry.info.st_size) + 1
                        : 256;
  for (;;) {
    text->resize(capacity);
#if RECOLOR_HAVE_O_PATH
    (void)folder;
    (void)name;
    const ssize_t got = readlinkat(entry.fd.fd, "", &(*text)[0], capacity);
#else
    (void)entry;
    const ssize_t got = readlinkat(folder, name, &(*text)[0], capacity);
#endif
    if (got < 0) return errno;
    if (static_cast<size_t>(got) < capacity) {
      text->resize(static_cast<size_t>(got));
      return 0;
    }
    if (capacity > (size_t{1} << 20)) return ENAMETOOLONG;
    capacity *= 2;
  }
}

// The kernel's rule for links in a sticky folder that everyone may write,
// such as /tmp (fs.protected_symlinks): anybody may have planted a link
// there, so it is followed only when it belongs to the user who follows it
// or to the folder's owner.
bool may_follow(int folder, const struct stat& link) {
  struct stat info;
  if (fstat(folder, &info) != 0) return false;
  const bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == info.st_uid;
}

// The output as resolved: the folder that holds its final name, and what
// that name holds.
struct Output {
  Fd folder;
  std::string name;
  bool exists = false;
  Entry entry;  // when it exists
  // Reached through a link of the process filesystem, which only the kernel
  // can follow: it is opened by its name with the kernel following it.
  bool through_kernel = false;
};

#if RECOLOR_HAVE_PROC_FILESYSTEM
// The links of the process filesystem (/proc/self, /proc/self/fd/1, which
// /dev/stdout names) are not paths: they stand for open files, pipes and
// sockets, and give texts such as "pipe:[1234]".
bool in_process_filesystem(int folder) {
  struct statfs info;
  return fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}
#endif

// Resolves `path` as the kernel would to open it for writing, and the same
// way on every part of it: a link is followed where the kernel's rule for
// shared folders allows it, a link to nothing is an error, a path that
// names a folder is "Is a directory". Returns 0 or an error number.
int resolve_output(const char* path, Output* out) {
  if (*path == '\0') return ENOENT;
  std::string rest = path;
  Fd folder;
  int error = open_folder(AT_FDCWD, rest[0] == '/' ? "/" : ".", &folder);
  if (error != 0) return error;
  int links = 0;
  // The final name came from a link's text: it must exist.
  bool final_through_link = false;
  // A file reached through a process link, whose path the link's text
  // gives: the object that path must lead to.
  bool have_expected = false;
  struct stat expected = {};

  for (;;) {
    const size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) return EISDIR;
    const size_t end = rest.find('/', start);
    const std::string name = rest.substr(start, end - start);
    const size_t next =
        end == std::string::npos ? end : rest.find_first_not_of('/', end);
    const bool last = next == std::string::npos;
    const bool trailing_slash = last && end != std::string::npos;
    rest = last ? std::string() : rest.substr(next);

    if (name == "." || name == "..") {
      if (last) return EISDIR;
      Fd parent;
      error = open_folder(folder.fd, name.c_str(), &parent);
      if (error != 0) return error;
      folder = std::move(parent);
      continue;
    }
    Entry entry;
    error = look_up(folder.fd, name.c_str(), &entry);
    if (error == ENOENT && last) {
      if (trailing_slash) return EISDIR;
      if (final_through_link || have_expected) return ENOENT;
      out->folder = std::move(folder);
      out->name = name;
      return 0;
    }
    if (error != 0) return error;

    if (S_ISLNK(entry.info.st_mode)) {
      if (++links > kMaxLinks) return ELOOP;
#if RECOLOR_HAVE_PROC_FILESYSTEM
      if (in_process_filesystem(folder.fd)) {
        const int fd = openat(folder.fd, name.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) return errno;
        Entry target;
        target.fd.reset(fd);
        if (fstat(fd, &target.info) != 0) return errno;
        if (S_ISDIR(target.info.st_mode)) {
          if (last) return EISDIR;
          folder = std::move(target.fd);
          continue;
        }
        if (!last || trailing_slash) return ENOTDIR;
        if (!S_ISREG(target.info.st_mode)) {
          out->folder = std::move(folder);
          out->name = name;
          out->exists = true;
          out->entry = std::move(target);
          out->through_kernel = true;
          return 0;
        }
        // A regular file is replaced in its own folder, which the link's
        // text names; that path must still lead to this very file.
        std::string text;
        error = read_link(folder.fd, name.c_str(), entry, &text);
        if (error != 0) return error;
        if (text.empty() || text[0] != '/') return ENOENT;
        have_expected = true;
        expected = target.info;
        rest = text;
        error = open_folder(AT_FDCWD, "/", &folder);
        if (error != 0) return error;
        continue;
      }
#endif
      if (!may_follow(folder.fd, entry.info)) return EACCES;
      std::string text;
      error = read_link(folder.fd, name.c_str(), entry, &text);
      if (error != 0) return error;
      if (text.empty()) return ENOENT;
      if (last) {
        final_through_link = true;
        if (trailing_slash) text += '/';
      } else {
        text += '/';
        text += rest;
      }
      rest = std::move(text);
      if (rest[0] == '/') {
        error = open_folder(AT_FDCWD, "/", &folder);
        if (error != 0) return error;
      }
      continue;
    }
    if (S_ISDIR(entry.info.st_mode)) {
      if (last) return EISDIR;
      folder = std::move(entry.fd);
      continue;
    }
    if (!last || trailing_slash) return ENOTDIR;
    if (have_expected && !same_object(entry.info, expected)) return ENOENT;
    out->folder = std::move(folder);
    out->name = name;
    out->exists = true;
    out->entry = std::move(entry);
    return 0;
  }
}

// Replacing goes through the folder, which would let a file be replaced
// that the user may not write: the file's own permission is kept, decided
// on the file itself where the system can.
int check_writable(const Output& out) {
#if RECOLOR_HAVE_AT_EMPTY_PATH
  if (out.entry.fd.fd >= 0) {
    if (faccessat(out.entry.fd.fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
  }
#endif
  if (faccessat(out.folder.fd, out.name.c_str(), W_OK,
                AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  return 0;
}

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

constexpr size_t kBlock = 4096;

// A buffer large enough, and aligned to blocks, to be written past the page
// cache.
bool is_large(const uint8_t* data, size_t size) {
  return size >= (size_t{1} << 20) &&
         reinterpret_cast<uintptr_t>(data) % kBlock == 0;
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

#if RECOLOR_HAVE_IO_URING
// An io_uring of a few entries: its descriptor and its shared rings.
class Ring {
 public:
  static constexpr unsigned kEntries = 16;

  // False when the system has none (ENOSYS, or turned off: EPERM).
  bool open() {
    io_uring_params params = {};
    const long fd = syscall(SYS_io_uring_setup, kEntries, &params);
    if (fd < 0) return false;
    fd_.reset(static_cast<int>(fd));
    // Kernels before 5.4 map the completion ring apart: not taken.
    if (!(params.features & IORING_FEAT_SINGLE_MMAP)) return false;
    rings_size_ = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const size_t completions =
        params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    if (completions > rings_size_) rings_size_ = completions;
    void* rings = mmap(nullptr, rings_size_, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_POPULATE, fd_.fd, IORING_OFF_SQ_RING);
    if (rings == MAP_FAILED) return false;
    rings_ = static_cast<uint8_t*>(rings);
    entries_size_ = params.sq_entries * sizeof(io_uring_sqe);
    void* entries = mmap(nullptr, entries_size_, PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_POPULATE, fd_.fd, IORING_OFF_SQES);
    if (entries == MAP_FAILED) return false;
    entries_ = static_cast<io_uring_sqe*>(entries);
    sq_tail_ = field(params.sq_off.tail);
    sq_mask_ = *field(params.sq_off.ring_mask);
    sq_array_ = field(params.sq_off.array);
    cq_head_ = field(params.cq_off.head);
    cq_tail_ = field(params.cq_off.tail);
    cq_mask_ = *field(params.cq_off.ring_mask);
    completions_ = reinterpret_cast<io_uring_cqe*>(rings_ + params.cq_off.cqes);
    return true;
  }

  ~Ring() {
    if (entries_ != nullptr) munmap(entries_, entries_size_);
    if (rings_ != nullptr) munmap(rings_, rings_size_);
  }

  // Hands the write of `length` bytes from `data` at `offset` to the
  // kernel. Returns 0 or the error of the refusal.
  int submit_write(int fd, const uint8_t* data, size_t length, size_t offset,
                   uint64_t tag) {
    const unsigned tail = *sq_tail_;
    const unsigned index = tail & sq_mask_;
    io_uring_sqe& entry = entries_[index];
    std::memset(&entry, 0, sizeof entry);
    entry.opcode = IORING_OP_WRITE;
    entry.fd = fd;
    entry.addr = reinterpret_cast<uintptr_t>(data);
    entry.len = static_cast<uint32_t>(length);
    entry.off = offset;
    entry.user_data = tag;
    sq_array_[index] = index;
    __atomic_store_n(sq_tail_, tail + 1, __ATOMIC_RELEASE);
    long taken;
    do {
      taken = syscall(SYS_io_uring_enter, fd_.fd, 1, 0, 0, nullptr, 0);
    } while (taken < 0 && errno == EINTR);
    if (taken == 1) return 0;
    // Not taken: the entry is withdrawn, and no other is submitted after it.
    __atomic_store_n(sq_tail_, tail, __ATOMIC_RELEASE);
    return taken < 0 ? errno : EAGAIN;
  }

  // Waits for at least one completion and calls `done(tag, result)` for
  // each. Returns 0 or the error of the wait.
  template <typename Done>
  int reap(Done done) {
    unsigned head = *cq_head_;
    while (head == __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE)) {
      const long got = syscall(SYS_io_uring_enter, fd_.fd, 0, 1,
                               IORING_ENTER_GETEVENTS, nullptr, 0);
      if (got < 0 && errno != EINTR) return errno;
    }
    const unsigned tail = __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE);
    for (; head != tail; ++head) {
      const io_uring_cqe& completion = completions_[head & cq_mask_];
      done(completion.user_data, completion.res);
    }
    __atomic_store_n(cq_head_, head, __ATOMIC_RELEASE);
    return 0;
  }

 private:
  unsigned* field(uint32_t offset) {
    return reinterpret_cast<unsigned*>(rings_ + offset);
  }

  Fd fd_;
  uint8_t* rings_ = nullptr;
  size_t rings_size_ = 0;
  io_uring_sqe* entries_ = nullptr;
  size_t entries_size_ = 0;
  unsigned* sq_tail_ = nullptr;
  unsigned sq_mask_ = 0;
  unsigned* sq_array_ = nullptr;
  unsigned* cq_head_ = nullptr;
  unsigned* cq_tail_ = nullptr;
  unsigned cq_mask_ = 0;
  io_uring_cqe* completions_ = nullptr;
};
// A new regular file written as its bytes are handed over. The whole blocks
// of a large file, handed over one piece after another from a buffer aligned
// to blocks, are written directly in pieces of kOutputPieceSize, each handed
// to the disk through an io_uring as soon as it is all there, several in
// flight: the caller makes the next piece while the disk takes the last
// ones, where making and writing in turn would leave one of them idle at
// every moment. The file's blocks are allocated first, since the filesystem
// does a direct write that extends the file before it returns. (Linux's
// older asynchronous I/O does the same writes, but ending its context waits
// for the kernel's RCU grace period: some 50 ms on a virtual machine, more
// than the encoding it hides.) Whatever the system refuses (no io_uring, a
// piece refused, EINVAL, or cut short) and the last partial block are
// written the usual way at the end.
struct FileWriter {
  int fd = -1;
  size_t size = 0;      // the bytes the file gets
  size_t appended = 0;  // the bytes handed over so far
  // Bytes handed over and not yet written the usual way: `run_length` bytes
  // from `run`, which ends at byte `appended` of the file.
  const uint8_t* run = nullptr;
  size_t run_length = 0;
  int error = 0;  // of the first write that failed

  // The direct pieces: the file from its start to `direct_end`, whose bytes
  // are then `run`.
  bool direct = false;
  Ring ring;
  int flags = 0;          // the file's own, put back after the pieces
  size_t direct_end = 0;  // the whole blocks of the file
  size_t submitted = 0;   // handed to the kernel, from the start on
  // The first byte not known to be written: `direct_end`, or where the
  // first piece refused or cut short begins to be missing.
  size_t refused_at = 0;
  unsigned in_flight = 0;
};

// Starts the direct pieces of a large file whose first byte is at `data`.
// Without an io_uring, or where direct writes are refused, the file is
// written the usual way; `writer.error` is set when the blocks cannot be
// had.
void start_direct(FileWriter& writer, const uint8_t* data) {
  if (!is_large(data, writer.size) || !writer.ring.open()) return;
  writer.flags = fcntl(writer.fd, F_GETFL);
  if (writer.flags < 0 ||
      fcntl(writer.fd, F_SETFL, writer.flags | O_DIRECT) != 0) {
    return;
  }
  const size_t direct_end = writer.size / kBlock * kBlock;
  if (fallocate(writer.fd, 0, 0, static_cast<off_t>(direct_end)) != 0) {
    // Filesystems that cannot allocate ahead are written the usual way.
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
      writer.error = errno;
    }
    if (fcntl(writer.fd, F_SETFL, writer.flags) != 0 && writer.error == 0) {
      writer.error = errno;
    }
    return;
  }
  writer.direct = true;
  writer.direct_end = direct_end;
  writer.refused_at = direct_end;
}

// Waits for at least one piece in flight and takes in what came of each.
// False when the wait fails.
bool reap_pieces(FileWriter& writer) {
  const auto done = [&writer](uint64_t offset, int32_t result) {
    --writer.in_flight;
    const size_t length = writer.direct_end - offset < kOutputPieceSize
                              ? writer.direct_end - static_cast<size_t>(offset)
                              : kOutputPieceSize;
    if (result >= 0 && static_cast<size_t>(result) == length) return;
    if (result < 0 && result != -EINVAL) {
      if (writer.error == 0) writer.error = -result;
      return;
    }
    const size_t missing =
        static_cast<size_t>(offset) + (result < 0 ? 0 : result);
    if (missing < writer.refused_at) writer.refused_at = missing;
  };
  const int wait_error = writer.ring.reap(done);
  if (wait_error != 0 && writer.error == 0) writer.error = wait_error;
  return wait_error == 0;
}

// Hands the kernel each piece that is all there, until one is refused.
void submit_pieces(FileWriter& writer) {
  while (writer.error == 0 && writer.refused_at == writer.direct_end &&
         writer.submitted < writer.direct_end) {
    const size_t left = writer.direct_end - writer.submitted;
    const size_t length = left < kOutputPieceSize ? left : kOutputPieceSize;
    if (writer.appended - writer.submitted < length) return;
    if (writer.in_flight == Ring::kEntries) {
      if (!reap_pieces(writer)) return;
      continue;
    }
    if (writer.ring.submit_write(writer.fd, writer.run + writer.submitted,
                                 length, writer.submitted,
                                 writer.submitted) != 0) {
      // Refused (EINVAL, EAGAIN, ...): the rest goes the usual way.
      writer.refused_at = writer.submitted;
      return;
    }
    ++writer.in_flight;
    writer.submitted += length;
  }
}

// Waits for the pieces in flight and ends the direct writes: the file gets
// its own flags back, and the usual writes go on from the first byte not
// known to be written. Returns 0 or the error of a write that failed.
int end_direct(FileWriter& writer) {
  while (writer.in_flight > 0) {
    // The writes cannot be waited for; closing the ring cancels them.
    if (!reap_pieces(writer)) break;
  }
  writer.direct = false;
  if (fcntl(writer.fd, F_SETFL, writer.flags) != 0 && writer.error == 0) {
    writer.error = errno;
  }
  if (writer.error != 0) return writer.error;
  const size_t written = writer.refused_at < writer.submitted
                             ? writer.refused_at
                             : writer.submitted;
  if (lseek(writer.fd, static_cast<off_t>(written), SEEK_SET) < 0) {
    writer.error = errno;
    return writer.error;
  }
  writer.run += written;
  writer.run_length -= written;
  return 0;
}

int start_writing(int fd, uint64_t size, FileWriter** writer) {
  if (size > SIZE_MAX) return EFBIG;
  *writer = new (std::nothrow) FileWriter;
  if (*writer == nullptr) return ENOMEM;
  (*writer)->fd = fd;
  (*writer)->size = static_cast<size_t>(size);
  return 0;
}

int write_next(FileWriter* writer, const uint8_t* data, size_t size) {
  FileWriter& w = *writer;
  if (w.error != 0) return w.error;
  if (size > w.size - w.appended) {
    w.error = EINVAL;
    return w.error;
  }
  if (w.run_length > 0 && data != w.run + w.run_length) {
    // Not where the bytes before it end: those are written first.
    if (w.direct && end_direct(w) != 0) return w.error;
    w.error = write_uncached(w.fd, w.run, w.run_length);
    if (w.error != 0) return w.error;
    w.run_length = 0;
  }
  if (w.run_length == 0) {
    w.run = data;
    if (w.appended == 0) start_direct(w, data);
  }
  w.run_length += size;
  w.appended += size;
  if (w.direct) submit_pieces(w);
  return w.error;
}

void stop_writing(FileWriter* writer) {
  if (writer->direct) end_direct(*writer);
  delete writer;
}

int finish_writing(FileWriter* writer) {
  int error = writer->appended == writer->size ? writer->error : EINVAL;
  if (error == 0 && writer->direct) error = end_direct(*writer);
  if (error == 0)
    error = write_uncached(writer->fd, writer->run, writer->run_length);
  stop_writing(writer);
  return error;
}
#else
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
#endif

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

// The asynchronous signals whose default action ends the process. SIGPIPE
// and SIGXFSZ are not among them: they are ignored from the start.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
        SIGVTALRM, SIGPROF}) {
    sigaddset(&set, signal_number);
  }
#if RECOLOR_HAVE_SIGPOLL
  sigaddset(&set, SIGPOLL);
#endif
#if RECOLOR_HAVE_SIGPWR
  sigaddset(&set, SIGPWR);
#endif
#if RECOLOR_HAVE_SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
#if RECOLOR_HAVE_SIGLOST
  sigaddset(&set, SIGLOST);
#endif
#if RECOLOR_HAVE_SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX;
       ++signal_number) {
    sigaddset(&set, signal_number);
  }
#endif
  return set;
}

// The temporary file being written, for the signal handler: the descriptor
// of its folder and its name. They are set and cleared only while the
// signals are blocked.
int pending_folder = -1;
char pending_name[kTempNameLength + 1];
volatile sig_atomic_t pending = 0;

extern "C" void remove_pending_file(int signal_number) {
  if (pending) unlinkat(pending_folder, pending_name, 0);
  // Ends the process as the signal would have: the raised signal is blocked
  // while this runs, and takes effect with its default action on return.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

// Removes the temporary file on any of `signals`, except those the caller
// ignores, which stay ignored. The caller blocks `signals` meanwhile, so the
// handler can be put in and the old action read in one call, and an ignored
// signal's action put back before any of them can arrive: one system call
// per signal rather than two, some forty fewer on every save.
void install_removal(const sigset_t& signals) {
  struct sigaction action = {};
  action.sa_handler = remove_pending_file;
  sigfillset(&action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&signals, signal_number) != 1) continue;
    struct sigaction old_action;
    if (sigaction(signal_number, &action, &old_action) == 0 &&
        old_action.sa_handler == SIG_IGN) {
      sigaction(signal_number, &old_action, nullptr);
    }
  }
}

// Bits for a temporary file's name that differ from process to process.
uint64_t random_bits() {
  uint64_t bits = 0;
#if RECOLOR_HAVE_GETENTROPY
  if (getentropy(&bits, sizeof bits) == 0) return bits;
#endif
  // Only less random: creating the file with O_EXCL keeps it safe.
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_sec) << 32) ^
         static_cast<uint64_t>(now.tv_nsec) ^
         (static_cast<uint64_t>(getpid()) << 16);
}

// Creates the temporary file in `folder`, readable and writable by its
// owner only until it is complete, and leaves its name in `name`. Returns
// the descriptor, or -1 with errno.
int create_temp(int folder, char* name) {
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    make_temp_name(random_bits(), name);
    const int fd =
        openat(folder, name,
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EEXIST && errno != EINTR)) return fd;
  }
  errno = EEXIST;
  return -1;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Swaps two names in a folder in one step; false, with errno EINVAL, where
// the system has no such call.
bool swap_names(int folder, const char* first, const char* second) {
#if RECOLOR_HAVE_RENAMEAT2
  return renameat2(folder, first, folder, second, RENAME_EXCHANGE) == 0;
#elif RECOLOR_HAVE_RENAMEATX_NP
  return renameatx_np(folder, first, folder, second, RENAME_SWAP) == 0;
#else
  (void)folder;
  (void)first;
  (void)second;
  errno = EINVAL;
  return false;
#endif
}

// Swaps the temporary file with the file at the final name, and looks at
// what came out: the file decided on, which is then removed, or another
// program's, which is swapped back. Returns 0, an error number, or -1 where
// the filesystem cannot swap names. `*temp_holds_ours` tells whether the
// temporary name still holds the new file, for the caller to remove.
int swap_into_place(const Output& out, const char* temp,
                    bool* temp_holds_ours) {
  const int folder = out.folder.fd;
  const char* name = out.name.c_str();
  if (!swap_names(folder, temp, name)) {
    if (errno == ENOENT) return EAGAIN;  // the name went away
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return -1;
    return errno;
  }
  struct stat swapped;
  if (fstatat(folder, temp, &swapped, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_object(swapped, out.entry.info)) {
    *temp_holds_ours = false;
    unlinkat(folder, temp, 0);
    return 0;
  }
  // Another program's file came out: it goes back to its name. Should even
  // that fail, the temporary name holds the other file, which stays.
  *temp_holds_ours = swap_names(folder, temp, name);
  return EAGAIN;
}

// Renames the temporary file over the final name, provided that the name
// still holds what was decided on: the same file, or nothing for a new
// name. Another user who changed it in the meantime gets EAGAIN, or EEXIST
// for a new name taken, rather than his file replaced. Where the system can
// swap two names, the check is made on the file that the swap took out, so
// that no change at any moment is lost; elsewhere a change between the last
// look and the rename would be. `*temp_holds_ours` tells the caller whether
// there is a temporary file to remove.
int put_in_place(const Output& out, const char* temp, bool* temp_holds_ours) {
  const int folder = out.folder.fd;
  const char* name = out.name.c_str();
  *temp_holds_ours = true;
  struct stat now;
  const bool there = fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0;
  if (!there && errno != ENOENT) return errno;
  if (out.exists) {
    if (!there || !same_object(now, out.entry.info)) return EAGAIN;
    const int swapped = swap_into_place(out, temp, temp_holds_ours);
    if (swapped >= 0) return swapped;
  } else {
    if (there) return EEXIST;
      // Where the system can, the rename itself refuses a name that appeared
      // since; filesystems that cannot fall back to the check above.
#if RECOLOR_HAVE_RENAMEAT2
    if (renameat2(folder, temp, folder, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#elif RECOLOR_HAVE_RENAMEATX_NP
    if (renameatx_np(folder, temp, folder, name, RENAME_EXCL) == 0) return 0;
    if (errno != EINVAL && errno != ENOTSUP) return errno;
#endif
  }
  if (renameat(folder, temp, folder, name) != 0) return errno;
  *temp_holds_ours = false;
  return 0;
}

// A replace under way: the temporary file, and the signals that are blocked
// while it is made and while it takes the final name.
struct Replacement {
  char temp[kTempNameLength + 1];
  Fd file;
  sigset_t signals;
  sigset_t old_mask;
};

int end_replace(const Output& out, Replacement* replacement, int error);

// Starts replacing the output: a new file in its folder, with the replaced
// file's owner and permission bits or a new file's, which the bytes are
// then written to. On a signal that ends the process, the temporary file is
// removed. Returns 0 or the error; on failure nothing is left.
int start_replace(const Output& out, Replacement* replacement) {
  const int folder = out.folder.fd;
  char* temp = replacement->temp;
  const sigset_t& signals = replacement->signals;
  sigset_t& old_mask = replacement->old_mask;
  // The handlers go in, and the file is made and recorded for them, with
  // the signals blocked: there is no moment at which it exists unrecorded.
  replacement->signals = ending_signals();
  sigprocmask(SIG_BLOCK, &signals, &old_mask);
  install_removal(signals);
  Fd file(create_temp(folder, temp));
  if (file.fd < 0) {
    const int error = errno;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return error;
  }
  pending_folder = folder;
  std::memcpy(pending_name, temp, sizeof replacement->temp);
  pending = 1;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);

  int error = 0;
  if (out.exists) {
    // Keeping the owner only works with the right to change it; the
    // permission bits are set after it, since a change of owner clears the
    // set-user-ID and set-group-ID bits.
    if (fchown(file.fd, out.entry.info.st_uid, out.entry.info.st_gid) != 0) {
      // Not ours to give away: the file keeps its new owner.
    }
    if (fchmod(file.fd, out.entry.info.st_mode & 07777) != 0) error = errno;
  } else if (fchmod(file.fd, new_file_mode()) != 0) {
    error = errno;
  }
  replacement->file = std::move(file);
  if (error != 0) return end_replace(out, replacement, error);
  return 0;
}

// Ends a replace. With `error` 0 (the bytes are all written) the file is
// synced and renamed over the final name; otherwise, and when that fails,
// the temporary file is removed and the final name is left as it was.
// Returns 0 or the error.
int end_replace(const Output& out, Replacement* replacement, int error) {
  const int folder = out.folder.fd;
  const char* temp = replacement->temp;
  Fd& file = replacement->file;
  if (error == 0) error = sync_file(file.fd);
  if (close(file.release()) != 0 && error == 0) error = errno;

  sigprocmask(SIG_BLOCK, &replacement->signals, nullptr);
  bool temp_left = true;
  if (error == 0) error = put_in_place(out, temp, &temp_left);
  if (error != 0 && temp_left) unlinkat(folder, temp, 0);
  pending = 0;
  sigprocmask(SIG_SETMASK, &replacement->old_mask, nullptr);
  if (error != 0) return error;

  // Make the rename itself durable. The folder is held for looking names up
  // only; its "." opens it for the sync. The file is already in place, so a
  // folder that cannot be synced is no reason to report a failure.
  Fd synced(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.fd >= 0) fsync(synced.fd);
  return 0;
}

}  // namespace

// An output being written: a device or FIFO written in place, or a new file
// that replaces the final name at the end.
struct OutputFile {
  Output out;
  bool in_place = false;
  Fd device;
  Replacement replacement;
  FileWriter* writer = nullptr;
};

namespace {

// Resolves the output and gets it ready for its bytes: a device or FIFO is
// opened, a regular file or a new name gets its temporary file.
int open_output(const char* path, uint64_t size, OutputFile* file) {
  Output& out = file->out;
  int error = resolve_output(path, &out);
  if (error != 0) return error;
  if (out.exists && !S_ISREG(out.entry.info.st_mode)) {
    file->in_place = true;
    return open_in_place(out, &file->device);
  }
  if (out.exists) {
    error = check_writable(out);
    if (error != 0) return error;
  }
  error = start_replace(out, &file->replacement);
  if (error != 0) return error;
  error = start_writing(file->replacement.file.fd, size, &file->writer);
  if (error != 0) end_replace(out, &file->replacement, error);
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
  if (file->in_place) return write_all(file->device.fd, data, size);
  return write_next(file->writer, data, size);
}

int platform_finish(OutputFile* file) {
  int error;
  if (file->in_place) {
    error = close(file->device.release()) != 0 ? errno : 0;
  } else {
    error = finish_writing(file->writer);
    error = end_replace(file->out, &file->replacement, error);
  }
  delete file;
  return error;
}

void platform_abandon(OutputFile* file) {
  if (!file->in_place) {
    stop_writing(file->writer);
    end_replace(file->out, &file->replacement, ECANCELED);
  }
  delete file;
}
