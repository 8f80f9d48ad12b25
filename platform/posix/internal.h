// What the POSIX platform files share. Each file holds one concern:
//
//   process.cc       the process and its memory
//   input.cc         the input calls: open, measure, read, close, and
//                    which file an input is
//   output.cc        the output calls of platform.h: a device written in
//                    place, or a file replaced
//   output_name.cc   resolving the output name, once, on descriptors
//   temp_file.cc     the temporary file and its signal guard
//   replace.cc       putting it in place: the rule every way follows, and
//                    the confirming helper; one file for each way
//                    (replace.h lists them)
//   attributes.cc    what a replaced file carries besides its bytes (owner,
//                    mode, access list, attributes), kept and checked again;
//                    a new file's mode
//   acl_*.cc, xattr_*.cc
//                    the access lists and extended attributes of each
//                    mechanism, one of each built (access_list.h)
//   write.cc         writing a buffer whole, and syncing
//   write_io_uring.cc
//                    the writer of a new file on Linux: pieces through an
//                    io_uring while the next are made
//   write_plain.cc   the writer of a new file elsewhere
//
// The output is resolved once, one component at a time, each relative to a
// descriptor of the folder before it; every later step (the checks, the
// temporary file, the rename, the sync) works on those descriptors, never on
// a path built from the name, so that another user who changes names in a
// shared folder meanwhile cannot redirect it.
#ifndef RECOLOR_PLATFORM_POSIX_INTERNAL_H_
#define RECOLOR_PLATFORM_POSIX_INTERNAL_H_

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/temp_name.h"

namespace posix {

// Reads and writes go in pieces of at most this many bytes: some systems
// (macOS) refuse counts above INT_MAX.
constexpr size_t kMaxPiece = size_t{1} << 30;

// The unit of direct writes: their offsets, lengths and buffers are
// multiples of it.
constexpr size_t kBlock = 4096;

// A buffer large enough, and aligned to blocks, to be written past the page
// cache.
inline bool is_large(const uint8_t* data, size_t size) {
  return size >= kLargeBuffer &&
         reinterpret_cast<uintptr_t>(data) % kBlock == 0;
}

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

inline bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One entry of a folder, looked up once without following a link: what it
// is and, where the system allows, a descriptor of the entry itself (of the
// link, when it is one) that later steps use in place of its name.
struct Entry {
  Fd fd;
  struct stat info;
};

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

// output_name.cc. Resolves `path` as the kernel would to open it for
// writing, and the same way on every part of it: a link is followed where
// the kernel's rule for shared folders allows it, a link to nothing is an
// error, a path that names a folder is "Is a directory". Returns 0 or an
// error number. Throws std::bad_alloc when memory for the names is short.
int resolve_output(const char* path, Output* out);

// What the replaced file carried when it was copied to the new one: its
// permission bits, owner and access list, looked at again just before the
// swap and on the file that came out of it, so that a change that another
// program made meanwhile is not undone.
struct Carried {
  mode_t mode = 0;  // the permission bits, with the set-ID and sticky bits
  uid_t uid = 0;
  gid_t gid = 0;
  bool has_list = false;
  std::string list;  // the access list in the system's own form
};

// temp_file.cc and replace.cc. A replace under way: the temporary file,
// what it is, what it was given of the replaced file, and the signals that
// are blocked while it is made and while it takes the final name.
struct Replacement {
  char temp[kTempNameLength + 1];
  Fd file;
  struct stat made;  // the temporary file as it was made
  Carried carried;   // when it replaces a file
  sigset_t signals;
  sigset_t old_mask;
};

// replace.cc. Whether the user may write the existing file `out`, which
// replacing it through its folder would not ask. Returns 0 or the error.
int check_writable(const Output& out);

// temp_file.cc. Starts replacing the output: a new file in its folder,
// readable and writable by its owner alone, which the bytes are then
// written to. On a signal that ends the process, the temporary file is
// removed, if its name still holds it. Returns 0 or the error; on failure
// nothing is left, but a file made that cannot be looked at, which stays,
// named for platform_output_left.
int start_replace(const Output& out, Replacement* replacement);

// replace.cc. Ends a replace. With `error` 0 (the bytes are all written)
// the file is synced, given the replaced file's owner, access list,
// attributes and permission bits (or a new file's), and put in place of the
// final name; otherwise, and when that fails, the temporary file is removed
// and the final name is left as it was. Returns 0 or the error; where
// neither state can be had, the error, with what is left where noted for
// platform_output_left.
int end_replace(const Output& out, Replacement* replacement, int error);

// attributes.cc. A call that the system or the filesystem does not
// implement (ENOSYS, EOPNOTSUPP, ENOTSUP).
bool unsupported(int error);

// A new owner or mode refused for a file that the process made itself:
// only where the filesystem keeps none, or its own that nobody may change.
bool modes_not_kept(int error);

// Gives the new file `fd` in `folder` the permission bits of a new file
// there: what the folder's default access list gives any new file, else
// `mode` (0666 less the umask). Returns 0 or the error.
int give_new_file_mode(int fd, int folder, mode_t mode);

// Gives the new file `fd` the owner, the attributes, the access list and,
// last, the permission bits of the existing file `out`, which it is to
// replace, and records in `carried` what it copied. A user attribute or
// the list that cannot be read or set fails it; what the filesystem keeps
// none of (unsupported), and an owner or group that the user may not give,
// are left out, never widening access. Returns 0 or the error; EAGAIN when
// the name no longer holds that file.
int keep_what_it_carries(int fd, const Output& out, Carried* carried);

// Whether `name` in `folder` still holds the file `identity` with the
// permission bits, owner and access list recorded in `carried`. Returns 0,
// EAGAIN when it holds another file or nothing, or when another program
// changed them, or the error of a look.
int still_as_copied(int folder, const char* name, const struct stat& identity,
                    const Carried& carried);

// write.cc. Writes all `size` bytes, repeating partial writes.
// Returns 0 or the error.
int write_all(int fd, const uint8_t* data, size_t size);

// Writes all `size` bytes to a new regular file from its position on, a
// large buffer past the page cache where the system allows. Returns 0 or the
// error.
int write_uncached(int fd, const uint8_t* data, size_t size);

// Makes the file's bytes durable. Returns 0 or the error.
int sync_file(int fd);

// write_io_uring.cc or write_plain.cc: the writer of a new regular
// file, which gets its bytes as platform_append hands them over.
struct FileWriter;

// Starts writing the `size` bytes of the new, empty regular file `fd`.
// Returns 0 or the error (ENOMEM).
int start_writing(int fd, uint64_t size, FileWriter** writer);

// Hands the writer the next `size` bytes, which stay where they are until
// the writer is finished or stopped. Returns 0 or the error of a write.
int write_next(FileWriter* writer, const uint8_t* data, size_t size);

// Writes what is left and waits for every write; releases the writer.
// Returns 0 or the error of the first write that failed.
int finish_writing(FileWriter* writer);

// Waits for the writes under way and releases the writer.
void stop_writing(FileWriter* writer);

}  // namespace posix

#endif  // RECOLOR_PLATFORM_POSIX_INTERNAL_H_
