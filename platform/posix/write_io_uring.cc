// The writer of a new regular file on Linux, where large files are written
// directly, piece by piece through an io_uring, while the caller makes the
// next pieces. Built where CMake finds io_uring (RECOLOR_HAVE_IO_URING);
// write_plain.cc is the writer elsewhere.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace posix {

namespace {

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
}  // namespace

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

namespace {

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

}  // namespace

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
  if (error == 0) {
    error = write_uncached(writer->fd, writer->run, writer->run_length);
  }
  stop_writing(writer);
  return error;
}

}  // namespace posix
