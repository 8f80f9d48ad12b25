// What a replaced file carries besides its bytes, given to the new file
// that takes its place: owner, permission bits, access list, extended
// attributes. Filesystems that cannot store some of these (FAT, exFAT, FUSE
// mounts, some network shares) refuse the calls; the new file then gets
// what the filesystem gives, as a copy would. Whatever cannot be kept only
// ever narrows who may use the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/config.h"
#if RECOLOR_HAVE_LINUX_XATTR
#include <sys/xattr.h>
#endif
#if RECOLOR_HAVE_MACOS_ACL
#include <sys/acl.h>
#endif
#if RECOLOR_HAVE_POSIX_ACL
#include <sys/acl.h>
#if !RECOLOR_HAVE_ACL_GET_PERM_NP
#include <acl/libacl.h>
#endif
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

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

#if RECOLOR_HAVE_LINUX_XATTR
// Linux keeps a file's access list in this attribute: a 4-byte version,
// then 8-byte entries of a tag, the permissions (2 bytes each) and an id (4
// bytes), all little-endian. Setting it also sets the permission bits: the
// group bits then hold the list's mask, the widest that any named user or
// group gets, which is why they are never copied from a file that has one.
constexpr char kAccessList[] = "system.posix_acl_access";
constexpr unsigned kGroupEntryTag = 0x04;  // the file's own group

// The offset in `list` of the permissions of the file's own group, or 0
// when the list has no such entry or is not in a form known here.
size_t group_entry(const std::string& list) {
  if (list.size() < 4 || (list.size() - 4) % 8 != 0) return 0;
  for (size_t at = 4; at < list.size(); at += 8) {
    const unsigned tag = static_cast<unsigned char>(list[at]) |
                         static_cast<unsigned char>(list[at + 1]) << 8;
    if (tag == kGroupEntryTag) return at + 2;
  }
  return 0;
}

// The permission bits of the file's own group in `list`, as S_IRWXG bits;
// none when the list cannot be read.
mode_t group_bits(const std::string& list) {
  const size_t at = group_entry(list);
  return at == 0 ? 0 : (static_cast<unsigned char>(list[at]) & 07) << 3;
}

// Reads the attribute `name` of `fd` into `value`. Returns 0 or the error;
// ENODATA when the file has no such attribute.
int get_attribute(int fd, const char* name, std::string* value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return errno;
    value->resize(static_cast<size_t>(size));
    const ssize_t got = fgetxattr(fd, name, &(*value)[0], value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // it grew meanwhile
  }
}

// The names of the attributes of `fd`, each ended by a null byte.
int list_attributes(int fd, std::string* names) {
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return errno;
    names->resize(static_cast<size_t>(size));
    const ssize_t got = flistxattr(fd, &(*names)[0], names->size());
    if (got >= 0) {
      names->resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

// The attributes that go with the file: the user's own (user.), which
// scanners and photo tools write, and the security label, which is set
// where the process may set it.
bool is_security_label(const char* name) {
  return std::strcmp(name, "security.selinux") == 0 ||
         std::strcmp(name, "security.SMACK64") == 0;
}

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
    // Removed since it was listed, or not the user's to read (a file that
    // he may write but not read): a copy could not have it either.
    if (error == ENODATA || error == EACCES || error == EPERM) continue;
    if (error != 0) return error;
    if (fsetxattr(to, name, value.data(), value.size(), 0) == 0) continue;
    if (unsupported(errno)) continue;
    if (label && (errno == EPERM || errno == EACCES)) continue;
    return errno;
  }
  return 0;
}
#endif

#if RECOLOR_HAVE_MACOS_ACL
// macOS keeps access lists apart from the permission bits.
int copy_extended_list(int from, int to) {
  acl_t list = acl_get_fd_np(from, ACL_TYPE_EXTENDED);
  if (list == nullptr && errno == ENOENT) {
    // The replaced file has none: nor does the new one keep what it took
    // from its folder's inheritable entries.
    acl_t inherited = acl_get_fd_np(to, ACL_TYPE_EXTENDED);
    if (inherited == nullptr) return 0;
    acl_free(inherited);
    list = acl_init(0);
    if (list == nullptr) return errno;
  }
  if (list == nullptr) return unsupported(errno) ? 0 : errno;
  const int error =
      acl_set_fd_np(to, list, ACL_TYPE_EXTENDED) == 0 || unsupported(errno)
          ? 0
          : errno;
  acl_free(list);
  return error;
}
#endif

#if RECOLOR_HAVE_POSIX_ACL
// A POSIX.1e access list (FreeBSD's C library, Linux's libacl), freed with
// its holder.
struct AccessList {
  acl_t list = nullptr;
  AccessList() = default;
  AccessList(const AccessList&) = delete;
  AccessList& operator=(const AccessList&) = delete;
  ~AccessList() {
    if (list != nullptr) acl_free(list);
  }
};

// Finds the entry of `list` with the tag `tag`.
bool find_entry(acl_t list, acl_tag_t tag, acl_entry_t* entry) {
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t found;
    if (acl_get_tag_type(*entry, &found) == 0 && found == tag) return true;
  }
  return false;
}

// The list holds more than the owner's, the group's and the others' bits:
// named users or groups, and the mask that bounds them.
bool is_extended(acl_t list) {
  acl_entry_t entry;
  return find_entry(list, ACL_USER, &entry) ||
         find_entry(list, ACL_GROUP, &entry) ||
         find_entry(list, ACL_MASK, &entry);
}

bool has_permission(acl_permset_t permissions, acl_perm_t permission) {
#if RECOLOR_HAVE_ACL_GET_PERM_NP
  return acl_get_perm_np(permissions, permission) == 1;
#else
  return acl_get_perm(permissions, permission) == 1;
#endif
}

unsigned list_group_bits_of(acl_permset_t permissions) {
  return (has_permission(permissions, ACL_READ) ? 4u : 0u) |
         (has_permission(permissions, ACL_WRITE) ? 2u : 0u) |
         (has_permission(permissions, ACL_EXECUTE) ? 1u : 0u);
}

// The rights of the file's own group in `list`, from its group entry (the
// group bits of a file with a list show the mask instead), as S_IRWXG bits;
// none when the list has no such entry.
mode_t list_group_bits(acl_t list) {
  acl_entry_t entry;
  acl_permset_t permissions;
  if (!find_entry(list, ACL_GROUP_OBJ, &entry) ||
      acl_get_permset(entry, &permissions) != 0) {
    return 0;
  }
  return (has_permission(permissions, ACL_READ) ? S_IRGRP : 0) |
         (has_permission(permissions, ACL_WRITE) ? S_IWGRP : 0) |
         (has_permission(permissions, ACL_EXECUTE) ? S_IXGRP : 0);
}

// The entries of `list` by number (tag, id, permissions), to tell whether
// a list changed; no names are looked up.
std::string list_entries(acl_t list) {
  std::string text;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permissions;
    if (acl_get_tag_type(entry, &tag) != 0 ||
        acl_get_permset(entry, &permissions) != 0) {
      return "?";
    }
    unsigned long id = ~0ul;
    if (tag == ACL_USER || tag == ACL_GROUP) {
      void* qualifier = acl_get_qualifier(entry);
      if (qualifier == nullptr) return "?";
      id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier)
                           : *static_cast<gid_t*>(qualifier);
      acl_free(qualifier);
    }
    text += std::to_string(static_cast<long>(tag)) + ':' + std::to_string(id) +
            ':' + std::to_string(list_group_bits_of(permissions)) + ';';
  }
  return text;
}

// Reads the access list of the replaced file `fd` into `*list`, which stays
// empty where the file has only its permission bits or the filesystem keeps
// no lists. Returns 0 or the error.
int read_access_list(int fd, AccessList* list) {
  list->list = acl_get_fd(fd);
  if (list->list == nullptr) return unsupported(errno) ? 0 : errno;
  if (!is_extended(list->list)) {
    acl_free(list->list);
    list->list = nullptr;
  }
  return 0;
}

// The list of the permission bits `mode` alone, in `*list`. Built entry by
// entry: acl_from_text would look names up, which a static link cannot.
int list_of_mode(mode_t mode, AccessList* list) {
  list->list = acl_init(3);
  if (list->list == nullptr) return errno;
  const acl_tag_t tags[] = {ACL_USER_OBJ, ACL_GROUP_OBJ, ACL_OTHER};
  for (int which = 0; which < 3; ++which) {
    const mode_t bits = mode >> (6 - 3 * which);
    acl_entry_t entry;
    acl_permset_t permissions;
    if (acl_create_entry(&list->list, &entry) != 0 ||
        acl_set_tag_type(entry, tags[which]) != 0 ||
        acl_get_permset(entry, &permissions) != 0 ||
        acl_clear_perms(permissions) != 0 ||
        ((bits & 04) && acl_add_perm(permissions, ACL_READ) != 0) ||
        ((bits & 02) && acl_add_perm(permissions, ACL_WRITE) != 0) ||
        ((bits & 01) && acl_add_perm(permissions, ACL_EXECUTE) != 0) ||
        acl_set_permset(entry, permissions) != 0) {
      return errno;
    }
  }
  return 0;
}

// Gives the new file `fd` the replaced file's list `list`, with no rights
// for its group entry where the group was not kept; `*set` tells whether
// the filesystem took it. Where the replaced file
// had none, the entries that the new file took from its folder's default
// list go, leaving the permission bits `mode`. Returns 0 or the error.
int give_access_list(int fd, const AccessList& list, bool group_kept,
                     mode_t mode, bool* set) {
  if (list.list != nullptr) {
    acl_entry_t entry;
    acl_permset_t permissions;
    if (!group_kept && find_entry(list.list, ACL_GROUP_OBJ, &entry) &&
        (acl_get_permset(entry, &permissions) != 0 ||
         acl_clear_perms(permissions) != 0 ||
         acl_set_permset(entry, permissions) != 0)) {
      return errno;
    }
    if (acl_set_fd(fd, list.list) == 0) {
      *set = true;
      return 0;
    }
    return unsupported(errno) ? 0 : errno;
  }
  AccessList inherited;
  inherited.list = acl_get_fd(fd);
  if (inherited.list == nullptr) return unsupported(errno) ? 0 : errno;
  if (!is_extended(inherited.list)) return 0;
  AccessList plain;
  const int error = list_of_mode(mode, &plain);
  if (error != 0) return error;
  return acl_set_fd(fd, plain.list) == 0 ? 0 : errno;
}
#endif

#if RECOLOR_HAVE_LINUX_XATTR || RECOLOR_HAVE_MACOS_ACL || RECOLOR_HAVE_POSIX_ACL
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
#endif

}  // namespace

namespace {

#if RECOLOR_HAVE_LINUX_XATTR
// Tags of the list's entries besides the file's own group.
constexpr unsigned kOwnerEntryTag = 0x01;
constexpr unsigned kMaskEntryTag = 0x10;
constexpr unsigned kOtherEntryTag = 0x20;

// The permissions of the entry `tag` in `list`, or -1 when it has none.
int entry_bits(const std::string& list, unsigned tag) {
  if (list.size() < 4 || (list.size() - 4) % 8 != 0) return -1;
  for (size_t at = 4; at < list.size(); at += 8) {
    const unsigned entry = static_cast<unsigned char>(list[at]) |
                           static_cast<unsigned char>(list[at + 1]) << 8;
    if (entry == tag) return static_cast<unsigned char>(list[at + 2]) & 07;
  }
  return -1;
}

// Reads the attribute `name` of the object that `fd` holds, which may be a
// descriptor for looking names up only (O_PATH), on which the attribute
// calls fail: the process filesystem's link to it then stands in, which
// asks no permission of the object itself. Returns 0 or the error; EBADF
// when neither can be read.
int get_attribute_of(int fd, const char* name, std::string* value) {
  int error = get_attribute(fd, name, value);
#if RECOLOR_HAVE_PROC_FILESYSTEM
  if (error == EBADF) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    for (;;) {
      const ssize_t size = getxattr(link, name, nullptr, 0);
      // No process filesystem mounted (a container, a chroot): the caller
      // opens the object itself.
      if (size < 0) return errno == ENOENT ? EBADF : errno;
      value->resize(static_cast<size_t>(size));
      const ssize_t got = getxattr(link, name, &(*value)[0], value->size());
      if (got >= 0) {
        value->resize(static_cast<size_t>(got));
        return 0;
      }
      if (errno != ERANGE) return errno;
    }
  }
#endif
  return error;
}

// The default access list of `folder`, which is held for looking names up
// only: read through the process filesystem where there is one, which
// needs no right to read the folder, else through the folder opened for
// reading. Returns 0, ENODATA when it has none, or the error.
int default_list(int folder, std::string* list) {
  constexpr char kDefaultList[] = "system.posix_acl_default";
  const int error = get_attribute_of(folder, kDefaultList, list);
  if (error == 0 || error == ENODATA || unsupported(error)) return error;
  Fd readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.fd < 0) return errno;
  return get_attribute(readable.fd, kDefaultList, list);
}
#endif

}  // namespace

int give_new_file_mode(int fd, int folder, mode_t mode) {
#if RECOLOR_HAVE_LINUX_XATTR
  // A folder's default list gives a new file its permissions in place of
  // the umask: those of the list's owner, mask (else group) and other
  // entries, less execution, as for any file made there with mode 0666.
  // The file already took the list's other entries when it was made.
  std::string list;
  const int error = default_list(folder, &list);
  if (error == 0) {
    const int owner = entry_bits(list, kOwnerEntryTag);
    int group = entry_bits(list, kMaskEntryTag);
    if (group < 0) group = entry_bits(list, kGroupEntryTag);
    const int other = entry_bits(list, kOtherEntryTag);
    if (owner < 0 || group < 0 || other < 0) return 0;  // a form not known
    mode = static_cast<mode_t>((owner << 6 | group << 3 | other) & 0666);
  } else if (fgetxattr(fd, kAccessList, nullptr, 0) >= 0) {
    // The file took a list from the folder, whose default cannot be read:
    // it stays readable and writable by its owner alone.
    return 0;
  }
#elif RECOLOR_HAVE_POSIX_ACL
  (void)folder;
  AccessList inherited;
  inherited.list = acl_get_fd(fd);
  if (inherited.list != nullptr && is_extended(inherited.list)) return 0;
#else
  (void)folder;
#endif
  if (fchmod(fd, mode) != 0 && !modes_not_kept(errno)) return errno;
  return 0;
}

namespace {

// Gives the new file `fd` the owner, the attributes, the access list and,
// last, the permission bits of the file that it replaces, and records what
// it copied in `carried`. The new file is readable and writable by its owner
// alone until then, and no step gives it more than the replaced file has:
// the list goes on before the mode (setting it sets the permission bits
// from its entries too), and the mode last, since a change of owner and a
// write clear the set-user-ID and set-group-ID bits. Returns 0 or the
// error.
int keep_carried(int fd, const Output& out, Carried* carried) {
  struct stat old = out.entry.info;
#if RECOLOR_HAVE_LINUX_XATTR || RECOLOR_HAVE_MACOS_ACL || RECOLOR_HAVE_POSIX_ACL
  Fd replaced(open_replaced(out));
  if (replaced.fd < 0) return errno;
  if (fstat(replaced.fd, &old) != 0) return errno;
#endif
  carried->mode = old.st_mode & 07777;
  carried->uid = old.st_uid;
  carried->gid = old.st_gid;
  mode_t mode = old.st_mode & 07777;
#if RECOLOR_HAVE_LINUX_XATTR
  std::string& list = carried->list;
  int error = get_attribute(replaced.fd, kAccessList, &list);
  carried->has_list = error == 0;
  if (error != 0 && error != ENODATA && !unsupported(error)) return error;
  if (!carried->has_list) list.clear();
#endif
#if RECOLOR_HAVE_POSIX_ACL
  AccessList posix_list;
  const int read_error = read_access_list(replaced.fd, &posix_list);
  if (read_error != 0) return read_error;
  carried->has_list = posix_list.list != nullptr;
  if (carried->has_list) carried->list = list_entries(posix_list.list);
#endif

  // A user may not give a file away, but may give it any group of his own.
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (!modes_not_kept(errno)) return errno;
    if (errno == EPERM && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 &&
        !modes_not_kept(errno)) {
      return errno;
    }
  }
  struct stat now;
  if (fstat(fd, &now) != 0) return errno;
  // Rights given to the old owner or group are not handed to whoever the
  // new file belongs to instead.
  if (now.st_uid != old.st_uid) mode &= ~S_ISUID;
  const bool group_kept = now.st_gid == old.st_gid;
  if (!group_kept) mode &= ~S_ISGID;

#if RECOLOR_HAVE_LINUX_XATTR
  // The attributes before the list, while the file is still its owner's
  // alone: its security label among them, so that no one reaches it through
  // the list under the label that the folder gave it.
  error = copy_attributes(replaced.fd, fd);
  if (error != 0) return error;
  // With its list, the file's group bits are the list's mask, which the
  // mode then keeps. Without it, they are the group's own entry, never the
  // mask, the widest that any named user or group gets.
  bool list_set = false;
  if (carried->has_list) {
    std::string given = list;
    if (!group_kept && group_entry(given) != 0) {
      given[group_entry(given)] = 0;
      given[group_entry(given) + 1] = 0;
    }
    if (fsetxattr(fd, kAccessList, given.data(), given.size(), 0) == 0) {
      list_set = true;
    } else if (!unsupported(errno)) {
      return errno;
    }
    if (!list_set) mode = (mode & ~S_IRWXG) | (group_bits(given) & mode);
  } else if (fgetxattr(fd, kAccessList, nullptr, 0) >= 0 &&
             fremovexattr(fd, kAccessList) != 0) {
    // A list that the new file took from its folder's default would give
    // it users that the replaced file did not have.
    return errno;
  }
  if (!group_kept && !list_set) mode &= ~S_IRWXG;
#elif !RECOLOR_HAVE_POSIX_ACL
  if (!group_kept) mode &= ~S_IRWXG;
#endif
#if RECOLOR_HAVE_MACOS_ACL
  const int list_error = copy_extended_list(replaced.fd, fd);
  if (list_error != 0) return list_error;
#endif
#if RECOLOR_HAVE_POSIX_ACL
  // As with Linux's list above: set, it gives the group bits its mask,
  // which the mode keeps; refused, they are its group entry's.
  bool posix_set = false;
  const int given =
      give_access_list(fd, posix_list, group_kept,
                       group_kept ? mode : mode & ~S_IRWXG, &posix_set);
  if (given != 0) return given;
  if (!group_kept && !posix_set) mode &= ~S_IRWXG;
  if (posix_list.list != nullptr && !posix_set && group_kept) {
    mode = (mode & ~S_IRWXG) | (list_group_bits(posix_list.list) & mode);
  }
#endif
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
#if RECOLOR_HAVE_LINUX_XATTR
  std::string list;
  const int error = get_attribute_of(fd, kAccessList, &list);
  if (error != 0 && error != ENODATA && !unsupported(error)) return error;
  const bool has_list = error == 0;
  if (has_list != carried.has_list || (has_list && list != carried.list)) {
    return EAGAIN;
  }
#endif
#if RECOLOR_HAVE_POSIX_ACL
  AccessList now_list;
  const int read_error = read_access_list(fd, &now_list);
  if (read_error != 0) return read_error;
  const bool has_list = now_list.list != nullptr;
  if (has_list != carried.has_list ||
      (has_list && list_entries(now_list.list) != carried.list)) {
    return EAGAIN;
  }
#endif
  return 0;
}

}  // namespace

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
