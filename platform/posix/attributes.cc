// What a replaced file carries besides its bytes, given to the new file
// that takes its place, in this order: owner, extended attributes, access
// list, permission bits; and looked at again before the new file takes the
// name. The access list and the attribute calls are those of the build's
// mechanism (access_list.h). Filesystems that cannot store some of these
// (FAT, exFAT, FUSE mounts, some network shares) refuse the calls; the new
// file then gets what the filesystem gives, as a copy would. Whatever cannot
// be kept only ever narrows who may use the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/config.h"
#include "platform/posix/access_list.h"
#include "platform/posix/internal.h"

namespace posix {

// A call that the system or the filesystem does not implement.
bool unsupported(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

// A file the process made itself refuses a new owner or mode only where the
// filesystem keeps none, or keeps its own that nobody may change (EPERM).
bool modes_not_kept(int error) { return unsupported(error) || error == EPERM; }

namespace {

// The replaced file, opened to read what it carries: for reading where the
// user may, else for writing, which the user may (check_writable). Returns
// the descriptor, or -1 with errno; EAGAIN when another file has been put
// under the name since it was looked up.
int open_replaced(const Output& out) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = openat(out.folder.fd, out.name.c_str(), O_RDONLY | kFlags);
  if (fd < 0 && errno == EACCES) {
    fd = openat(out.folder.fd, out.name.c_str(), O_WRONLY | kFlags);
  }
  if (fd < 0) {
    // The name no longer holding the file (removed, or something else put
    // there) is the change that the save refuses at the rename too.
    const int error = errno;
    struct stat now;
    errno = fstatat(out.folder.fd, out.name.c_str(), &now,
                    AT_SYMLINK_NOFOLLOW) == 0 &&
                    same_object(now, out.entry.info)
                ? error
                : EAGAIN;
    return -1;
  }
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno;
  } else if (!same_object(info, out.entry.info)) {
    error = EAGAIN;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The attributes that go with the file: the user's own (user.), which
// scanners and photo tools write, and the security label, which is kept
// where the process may read and set it. The others are not the file's to
// carry: trusted. and security. (file capabilities among them) speak for
// the system and need privileges, and system. holds the access list, which
// is given on its own.
bool is_security_label(const char* name) {
  return std::strcmp(name, "security.selinux") == 0 ||
         std::strcmp(name, "security.SMACK64") == 0;
}

// Copies the user's attributes and the security label of `from` to `to`.
// One that cannot be read or set fails the save, except where the
// filesystem keeps no attributes at all (unsupported: none are listed, or
// the new file takes none, as a copy would get none) and a label that the
// process may not read or set. Returns 0 or the error.
int copy_attributes(int from, int to) {
  std::string names;
  int error = list_attributes(from, &names);
  if (error != 0) return unsupported(error) ? 0 : error;
  std::string value;
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const bool label = is_security_label(name);
    if (!label && std::strncmp(name, "user.", 5) != 0) continue;
    error = get_attribute(from, name, &value);
    if (error == 0) error = set_attribute(to, name, value);
    // ENODATA: removed since it was listed.
    if (error == 0 || error == ENODATA || unsupported(error)) continue;
    if (label && (error == EPERM || error == EACCES)) continue;
    return error;
  }
  return 0;
}

// Gives the new file `fd` the owner of the replaced file, whose status is
// `old`: a user may not give a file away, but may give it any group of his
// own. Returns 0 or the error.
int give_owner(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return 0;
  if (!modes_not_kept(errno)) return errno;
  if (errno == EPERM && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 &&
      !modes_not_kept(errno)) {
    return errno;
  }
  return 0;
}

// Gives the new file `fd` the owner, the attributes, the access list and,
// last, the permission bits of the file that it replaces, and records what
// it copied in `carried`. The new file is readable and writable by its owner
// alone until then, and no step gives it more than the replaced file has:
// the attributes, the security label among them, go on while the file is
// still its owner's alone, so that no one reaches it through the list under
// the label that the folder gave it; the list before the mode (setting it
// sets the permission bits from its entries too); and the mode last, since
// a change of owner and a write clear the set-user-ID and set-group-ID bits.
// Returns 0 or the error.
int keep_carried(int fd, const Output& out, Carried* carried) {
  Fd replaced(open_replaced(out));
  if (replaced.fd < 0) return errno;
  struct stat old;
  if (fstat(replaced.fd, &old) != 0) return errno;
  carried->mode = old.st_mode & 07777;
  carried->uid = old.st_uid;
  carried->gid = old.st_gid;
  mode_t mode = old.st_mode & 07777;
  int error = read_list(replaced.fd, &carried->has_list, &carried->list);
  if (error != 0) return error;

  error = give_owner(fd, old);
  if (error != 0) return error;
  struct stat now;
  if (fstat(fd, &now) != 0) return errno;
  // Rights given to the old owner or group are not handed to whoever the
  // new file belongs to instead.
  if (now.st_uid != old.st_uid) mode &= ~S_ISUID;
  const bool group_kept = now.st_gid == old.st_gid;
  if (!group_kept) mode &= ~S_ISGID;

  error = copy_attributes(replaced.fd, fd);
  if (error != 0) return error;
  ListGiven given;
  error = give_list(replaced.fd, fd, group_kept, mode, *carried, &given);
  if (error != 0) return error;
  // With its list, the file's group bits are the list's mask, which the
  // mode then keeps. Without it, they are the group's own entry, never the
  // mask, the widest that any named user or group gets; none for a group
  // that was not kept.
  if (!given.set && !group_kept) {
    mode &= ~S_IRWXG;
  } else if (!given.set && carried->has_list) {
    mode = (mode & ~S_IRWXG) | (given.group_bits & mode);
  }
  if (fchmod(fd, mode) != 0 && !modes_not_kept(errno)) return errno;
  return 0;
}

// What `fd` holds as `identity` carries now, compared with `carried`.
// Returns 0, EAGAIN when it changed, or the error of a look.
int compare_carried(int fd, const struct stat& identity,
                    const Carried& carried) {
  struct stat now;
  if (fstat(fd, &now) != 0) return errno;
  if (!same_object(now, identity) || (now.st_mode & 07777) != carried.mode ||
      now.st_uid != carried.uid || now.st_gid != carried.gid) {
    return EAGAIN;
  }
  bool has_list = false;
  std::string list;
  const int error = read_list(fd, &has_list, &list);
  if (error != 0) return error;
  if (has_list != carried.has_list || (has_list && list != carried.list)) {
    return EAGAIN;
  }
  return 0;
}

}  // namespace

int give_new_file_mode(int fd, int folder, mode_t mode) {
  bool as_made = false;
  const int error = mode_in_folder(fd, folder, &mode, &as_made);
  if (error != 0) return error;
  if (as_made) return 0;
  if (fchmod(fd, mode) != 0 && !modes_not_kept(errno)) return errno;
  return 0;
}

int keep_what_it_carries(int fd, const Output& out, Carried* carried) {
  // The attributes are read into strings, whose memory may be short; the
  // caller then removes the temporary file as after any failure.
  try {
    return keep_carried(fd, out, carried);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int still_as_copied(int folder, const char* name, const struct stat& identity,
                    const Carried& carried) {
  // Looked at through a descriptor of the entry itself where the system
  // has one, which asks for no right to the file; else, or where its list
  // cannot be read so, opened as the attributes were read.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  for (const bool opened : {!RECOLOR_HAVE_O_PATH, true}) {
    Fd entry;
    if (!opened) {
#if RECOLOR_HAVE_O_PATH
      entry.reset(openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
#endif
    } else {
      entry.reset(openat(folder, name, O_RDONLY | kFlags));
      if (entry.fd < 0 && errno == EACCES) {
        entry.reset(openat(folder, name, O_WRONLY | kFlags));
      }
    }
    if (entry.fd < 0) {
      // Gone, or something there that cannot be opened so (a link, another
      // user's file): not the file that was copied, or not as it was.
      if (errno == ENOENT || errno == ELOOP || errno == EACCES ||
          errno == EPERM || errno == ENXIO) {
        return EAGAIN;
      }
      return errno;
    }
    int error;
    try {
      error = compare_carried(entry.fd, identity, carried);
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    // EBADF: the list cannot be read through a descriptor of the entry
    // alone here; the file is opened instead.
    if (error != EBADF || opened) return error;
  }
  return 0;
}

}  // namespace posix
