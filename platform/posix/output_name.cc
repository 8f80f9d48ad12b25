// Resolving the output name, once, one component at a time: each component
// is looked up in a descriptor of the folder before it, links are followed
// by reading their text, and what the final name holds is decided there,
// on the descriptors that the later steps use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/config.h"
#if RECOLOR_HAVE_PROC_FILESYSTEM
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <string>
#include <utility>

#include "platform/posix/internal.h"

namespace posix {

namespace {

// Folders are held by descriptors that serve only to look names up in
// them: Linux's O_PATH, which asks for no right to the folder itself, or
// POSIX's O_SEARCH (else O_EXEC, which the BSDs give that meaning on a
// folder), which ask for the right to search it. Without any of them, a
// folder opened for reading.
#if RECOLOR_HAVE_O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif RECOLOR_HAVE_O_SEARCH
constexpr int kFolderFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#elif RECOLOR_HAVE_O_EXEC
constexpr int kFolderFlags = O_EXEC | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
// Where no open asks for the search right alone, a folder that the user may
// search but not read (0711, a 0733 drop folder) is held as the process's
// working directory instead, which asks only for that right: the walk then
// goes on from it, and the save works in it, through AT_FDCWD.
constexpr bool kEnteredFolders = !RECOLOR_HAVE_O_PATH && !RECOLOR_HAVE_O_SEARCH;

// As many links as the kernel follows in one path before it gives up.
constexpr int kMaxLinks = 40;

// Makes the folder `name` in `at` the working directory, and `*folder`
// AT_FDCWD. With `expected`, what the name held when it was looked up
// without following a link: the folder entered must be that one, or
// something else was put under the name between the two looks.
int enter_folder(int at, const char* name, const struct stat* expected,
                 Fd* folder) {
  if (at != AT_FDCWD && fchdir(at) != 0) return errno;
  if (chdir(name) != 0) return errno;
  if (expected != nullptr) {
    struct stat entered;
    if (stat(".", &entered) != 0) return errno;
    if (!same_object(entered, *expected)) return EAGAIN;
  }
  folder->reset(AT_FDCWD);
  return 0;
}

// What the folder held by `folder` (a descriptor, or AT_FDCWD) is.
int folder_status(int folder, struct stat* info) {
  const int result = folder == AT_FDCWD ? stat(".", info) : fstat(folder, info);
  return result == 0 ? 0 : errno;
}

int open_folder(int at, const char* name, Fd* folder) {
  const int fd = openat(at, name, kFolderFlags);
  if (fd < 0) {
    // "/", "." and "..", which the kernel finds from `at` alone.
    if (kEnteredFolders && errno == EACCES) {
      return enter_folder(at, name, nullptr, folder);
    }
    return errno;
  }
  folder->reset(fd);
  return 0;
}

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
  // A folder is held to look names up in. A regular file is held open where
  // it may be read, so that its number cannot pass to a file made after it
  // is removed, which would then pass for it.
  const bool regular = S_ISREG(entry->info.st_mode);
  if (!regular && !S_ISDIR(entry->info.st_mode)) return 0;
  const int fd =
      openat(folder, name,
             regular ? O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC
                     : kFolderFlags | O_NOFOLLOW);
  if (fd < 0 && !regular && kEnteredFolders && errno == EACCES) {
    return enter_folder(folder, name, &entry->info, &entry->fd);
  }
  if (fd < 0) return regular ? 0 : errno;
  entry->fd.reset(fd);
  struct stat opened;
  if (fstat(fd, &opened) != 0) return errno;
  // Something else was put under the name between the two looks.
  if (!same_object(opened, entry->info)) return EAGAIN;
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

// The kernel's rule for links, FIFOs and regular files in a sticky folder
// that everyone may write, such as /tmp (fs.protected_symlinks,
// fs.protected_fifos, fs.protected_regular): anybody may have planted one
// there, so a link is followed, and a FIFO or file written, only when it
// belongs to the user or to the folder's owner.
bool may_use(int folder, const struct stat& planted) {
  struct stat info;
  if (folder_status(folder, &info) != 0) return false;
  const bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
  return !shared || planted.st_uid == geteuid() ||
         planted.st_uid == info.st_uid;
}

#if RECOLOR_HAVE_PROC_FILESYSTEM
// The links of the process filesystem (/proc/self, /proc/self/fd/1, which
// /dev/stdout names) are not paths: they stand for open files, pipes and
// sockets, and give texts such as "pipe:[1234]".
bool in_process_filesystem(int folder) {
  struct statfs info;
  return fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}
#endif

// Where the resolution stands: what is left of the path, the folder that
// its next component is in, and what the links followed so far require of
// the end.
struct Walk {
  std::string rest;  // the path still to resolve, relative to `folder`
  Fd folder;
  int links = 0;  // links followed
  // The final name came from a link's text: it must exist.
  bool final_through_link = false;
  // A file reached through a process link, whose path the link's text
  // gives: the object that path must lead to.
  bool have_expected = false;
  struct stat expected = {};
  // The last link followed, when it was the last component and its text a
  // single name: the link's name in `folder`, which only the kernel may be
  // able to follow (a process link to a pipe, in a build that cannot tell
  // the process filesystem apart).
  std::string final_link;
  // The component being resolved, and where it stands in the path.
  std::string name;
  bool last = false;            // no component follows it
  bool trailing_slash = false;  // it is the last, with a slash after it
};

// A step of the walk returns 0 to go on with the next component, an error
// number, or kResolved when the output is set.
constexpr int kResolved = -1;

// Takes the next component off the path; false when only slashes are left,
// which name a folder.
bool next_component(Walk& walk) {
  const std::string& rest = walk.rest;
  const size_t start = rest.find_first_not_of('/');
  if (start == std::string::npos) return false;
  const size_t end = rest.find('/', start);
  walk.name = rest.substr(start, end - start);
  const size_t next =
      end == std::string::npos ? end : rest.find_first_not_of('/', end);
  walk.last = next == std::string::npos;
  walk.trailing_slash = walk.last && end != std::string::npos;
  walk.rest = walk.last ? std::string() : rest.substr(next);
  return true;
}

// The walk ends at the component: the output is `entry` (nothing, for a new
// name) in the walk's folder.
int resolved(Walk& walk, Entry* entry, bool through_kernel, Output* out) {
  out->folder = std::move(walk.folder);
  out->name = walk.name;
  if (entry != nullptr) {
    out->exists = true;
    out->entry = std::move(*entry);
    out->through_kernel = through_kernel;
  }
  return kResolved;
}

// Follows the link `entry`: its text takes the component's place in the
// path.
int follow_link(Walk& walk, const Entry& entry) {
  if (!may_use(walk.folder.fd, entry.info)) return EACCES;
  std::string text;
  const int error = read_link(walk.folder.fd, walk.name.c_str(), entry, &text);
  if (error != 0) return error;
  if (text.empty()) return ENOENT;
  if (walk.last) {
    walk.final_through_link = true;
    walk.final_link.clear();
    if (text.find('/') == std::string::npos) walk.final_link = walk.name;
    if (walk.trailing_slash) text += '/';
  } else {
    text += '/';
    text += walk.rest;
  }
  walk.rest = std::move(text);
  if (walk.rest[0] == '/') return open_folder(AT_FDCWD, "/", &walk.folder);
  return 0;
}

#if RECOLOR_HAVE_PROC_FILESYSTEM
// Follows the process link `entry`, which only the kernel can: a folder is
// entered, a device, pipe or socket is the output, opened through the link,
// and a regular file is replaced in its own folder, which the link's text
// names; that path must still lead to this very file.
int follow_process_link(Walk& walk, const Entry& entry, Output* out) {
  const int fd = openat(walk.folder.fd, walk.name.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return errno;
  Entry target;
  target.fd.reset(fd);
  if (fstat(fd, &target.info) != 0) return errno;
  if (S_ISDIR(target.info.st_mode)) {
    if (walk.last) return EISDIR;
    walk.folder = std::move(target.fd);
    return 0;
  }
  if (!walk.last || walk.trailing_slash) return ENOTDIR;
  if (!S_ISREG(target.info.st_mode)) {
    return resolved(walk, &target, true, out);
  }
  std::string text;
  const int error = read_link(walk.folder.fd, walk.name.c_str(), entry, &text);
  if (error != 0) return error;
  if (text.empty() || text[0] != '/') return ENOENT;
  walk.have_expected = true;
  walk.expected = target.info;
  walk.rest = text;
  return open_folder(AT_FDCWD, "/", &walk.folder);
}
#endif

// The link `walk.final_link` names nothing that the walk can find, yet the
// kernel follows it (the process filesystem's links to pipes, sockets and
// terminals, "pipe:[1234]"): a stream that it leads to is the output, opened
// through the link; anything else is a link to nothing. The name that its
// text gives must still be absent, so that a file put there meanwhile is
// never taken for it.
int follow_stream_link(Walk& walk, Output* out) {
  const int folder = walk.folder.fd;
  Entry target;
  if (fstatat(folder, walk.final_link.c_str(), &target.info, 0) != 0 ||
      S_ISREG(target.info.st_mode) || S_ISDIR(target.info.st_mode)) {
    return ENOENT;
  }
  struct stat named;
  if (fstatat(folder, walk.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 ||
      errno != ENOENT) {
    return ENOENT;
  }
  walk.name = walk.final_link;
  return resolved(walk, &target, true, out);
}

// Resolves the next component of the path.
int resolve_component(Walk& walk, Output* out) {
  if (!next_component(walk)) return EISDIR;
  const char* name = walk.name.c_str();
  if (walk.name == "." || walk.name == "..") {
    if (walk.last) return EISDIR;
    Fd parent;
    const int error = open_folder(walk.folder.fd, name, &parent);
    if (error != 0) return error;
    walk.folder = std::move(parent);
    return 0;
  }
  Entry entry;
  const int error = look_up(walk.folder.fd, name, &entry);
  if (error == ENOENT && walk.last) {
    // A new name.
    if (walk.trailing_slash) return EISDIR;
    if (!walk.final_link.empty()) return follow_stream_link(walk, out);
    if (walk.final_through_link || walk.have_expected) return ENOENT;
    return resolved(walk, nullptr, false, out);
  }
  if (error != 0) return error;

  if (S_ISLNK(entry.info.st_mode)) {
    if (++walk.links > kMaxLinks) return ELOOP;
#if RECOLOR_HAVE_PROC_FILESYSTEM
    if (in_process_filesystem(walk.folder.fd)) {
      return follow_process_link(walk, entry, out);
    }
#endif
    return follow_link(walk, entry);
  }
  if (S_ISDIR(entry.info.st_mode)) {
    if (walk.last) return EISDIR;
    walk.folder = std::move(entry.fd);
    return 0;
  }
  if (!walk.last || walk.trailing_slash) return ENOTDIR;
  if (walk.have_expected && !same_object(entry.info, walk.expected)) {
    return ENOENT;
  }
  // A regular file there as a FIFO (protected_regular): another user may
  // rename over it, and over the new file that takes its owner, at any
  // moment, so that what a replace takes out of the name may be his.
  if ((S_ISFIFO(entry.info.st_mode) || S_ISREG(entry.info.st_mode)) &&
      !may_use(walk.folder.fd, entry.info)) {
    return EACCES;
  }
  return resolved(walk, &entry, false, out);
}

}  // namespace

int resolve_output(const char* path, Output* out) {
  if (*path == '\0') return ENOENT;
  Walk walk;
  walk.rest = path;
  int step =
      open_folder(AT_FDCWD, walk.rest[0] == '/' ? "/" : ".", &walk.folder);
  while (step == 0) step = resolve_component(walk, out);
  return step == kResolved ? 0 : step;
}

}  // namespace posix
