// Linux's access lists, which it keeps in the attribute
// system.posix_acl_access (a folder's default list in
// system.posix_acl_default): a 4-byte version, then 8-byte entries of a tag,
// the permissions (2 bytes each) and an id (4 bytes), all little-endian.
// Setting the list also sets the permission bits: the group bits then hold
// the list's mask, the widest that any named user or group gets, which is why
// they are never copied from a file that has one. Built where CMake finds
// Linux's attribute calls (RECOLOR_HAVE_LINUX_XATTR).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/config.h"
#include "platform/posix/access_list.h"

namespace posix {

namespace {

constexpr char kAccessList[] = "system.posix_acl_access";
constexpr char kDefaultList[] = "system.posix_acl_default";

// The tags of the list's entries.
constexpr unsigned kOwnerEntryTag = 0x01;
constexpr unsigned kGroupEntryTag = 0x04;  // the file's own group
constexpr unsigned kMaskEntryTag = 0x10;
constexpr unsigned kOtherEntryTag = 0x20;

// The offset in `list` of the permissions of the entry `tag`, or 0 when the
// list has no such entry or is not in a form known here.
size_t entry_at(const std::string& list, unsigned tag) {
  if (list.size() < 4 || (list.size() - 4) % 8 != 0) return 0;
  for (size_t at = 4; at < list.size(); at += 8) {
    const unsigned entry = static_cast<unsigned char>(list[at]) |
                           static_cast<unsigned char>(list[at + 1]) << 8;
    if (entry == tag) return at + 2;
  }
  return 0;
}

// The permissions of the entry `tag` in `list`, or -1 when it has none.
int entry_bits(const std::string& list, unsigned tag) {
  const size_t at = entry_at(list, tag);
  return at == 0 ? -1 : static_cast<unsigned char>(list[at]) & 07;
}

// Reads the attribute `name` of the object that `fd` holds, which may be a
// descriptor for looking names up only (O_PATH), on which the attribute
// calls fail: the process filesystem's link to it then stands in, which
// asks no permission of the object itself. Returns 0 or the error; EBADF
// when neither can be read.
int get_attribute_of(int fd, const char* name, std::string* value) {
  const int error = get_attribute(fd, name, value);
  if (error != EBADF || !RECOLOR_HAVE_PROC_FILESYSTEM) return error;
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

// The default access list of `folder`, which is held for looking names up
// only: read through the process filesystem where there is one, which
// needs no right to read the folder, else through the folder opened for
// reading. Returns 0, ENODATA when it has none, or the error.
int default_list(int folder, std::string* list) {
  const int error = get_attribute_of(folder, kDefaultList, list);
  if (error == 0 || error == ENODATA || unsupported(error)) return error;
  Fd readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.fd < 0) return errno;
  return get_attribute(readable.fd, kDefaultList, list);
}

// Whether the new file `fd` has a list, which it can only have taken from
// its folder's default. Returns 0 or the error.
int has_inherited_list(int fd, bool* has_list) {
  *has_list = fgetxattr(fd, kAccessList, nullptr, 0) >= 0;
  return *has_list || errno == ENODATA || unsupported(errno) ? 0 : errno;
}

// Removes from the new file `fd` a list that it took from its folder's
// default, which would give it users that the replaced file did not have.
int drop_inherited_list(int fd) {
  bool has_list = false;
  const int error = has_inherited_list(fd, &has_list);
  if (error != 0 || !has_list) return error;
  return fremovexattr(fd, kAccessList) == 0 ? 0 : errno;
}

}  // namespace

int read_list(int fd, bool* has_list, std::string* text) {
  const int error = get_attribute_of(fd, kAccessList, text);
  *has_list = error == 0;
  if (!*has_list) text->clear();
  return error == ENODATA || unsupported(error) ? 0 : error;
}

int give_list(int, int to, bool group_kept, mode_t, const Carried& carried,
              ListGiven* given) {
  if (!carried.has_list) return drop_inherited_list(to);
  std::string list = carried.list;
  const size_t group = entry_at(list, kGroupEntryTag);
  if (!group_kept && group != 0) {
    list[group] = 0;
    list[group + 1] = 0;
  }
  if (fsetxattr(to, kAccessList, list.data(), list.size(), 0) == 0) {
    given->set = true;
    return 0;
  }
  if (!unsupported(errno)) return errno;
  given->group_bits =
      group == 0 ? 0 : static_cast<mode_t>((list[group] & 07) << 3);
  return 0;
}

int mode_in_folder(int fd, int folder, mode_t* mode, bool* as_made) {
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
    // A form not known here: the file stays as it was made.
    *as_made = owner < 0 || group < 0 || other < 0;
    if (!*as_made) {
      *mode = default_list_mode(static_cast<unsigned>(owner),
                                static_cast<unsigned>(group),
                                static_cast<unsigned>(other));
    }
    return 0;
  }
  // A file that took a list from the folder, whose default cannot be read,
  // stays readable and writable by its owner alone.
  return has_inherited_list(fd, as_made);
}

}  // namespace posix
