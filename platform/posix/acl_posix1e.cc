// Access lists through POSIX.1e's calls: FreeBSD's C library, and Linux's
// libacl in the generic build. As on Linux, setting a list sets the
// permission bits from its entries, the group bits from its mask. Built
// where CMake finds the calls, and neither Linux's attribute calls nor
// macOS's lists (RECOLOR_HAVE_POSIX_ACL).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/config.h"
// <sys/acl.h> after <sys/types.h>.
#include <sys/acl.h>
#if !RECOLOR_HAVE_ACL_GET_PERM_NP
#include <acl/libacl.h>
#endif

#include <cerrno>
#include <string>

#include "platform/posix/access_list.h"

namespace posix {

namespace {

// A list, freed with its holder.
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

// The rights of `permissions` as the three bits of one class (4 read, 2
// write, 1 execute).
unsigned bits_of(acl_permset_t permissions) {
  return (has_permission(permissions, ACL_READ) ? 4u : 0u) |
         (has_permission(permissions, ACL_WRITE) ? 2u : 0u) |
         (has_permission(permissions, ACL_EXECUTE) ? 1u : 0u);
}

// The rights of the entry `tag` of `list` (4 read, 2 write, 1 execute), or
// -1 when it has none.
int entry_bits(acl_t list, acl_tag_t tag) {
  acl_entry_t entry;
  acl_permset_t permissions;
  if (!find_entry(list, tag, &entry) ||
      acl_get_permset(entry, &permissions) != 0) {
    return -1;
  }
  return static_cast<int>(bits_of(permissions));
}

// The rights of the file's own group in `list`, from its group entry (the
// group bits of a file with a list show the mask instead), as S_IRWXG bits;
// none when the list has no such entry.
mode_t list_group_bits(acl_t list) {
  const int bits = entry_bits(list, ACL_GROUP_OBJ);
  return bits < 0 ? 0 : static_cast<mode_t>(bits << 3);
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
            ':' + std::to_string(bits_of(permissions)) + ';';
  }
  return text;
}

// Reads the default list of `folder`, a descriptor or AT_FDCWD, into
// `*list`, which has no entries where the folder has none. POSIX.1e reads a
// default list by a path alone: the folder becomes the working directory
// (as a folder that may only be searched already is, output_name.cc), and
// its list is read as that of ".", which needs no right to read the folder.
// Returns 0 or the error.
int read_default_list(int folder, AccessList* list) {
  if (folder != AT_FDCWD && fchdir(folder) != 0) return errno;
  list->list = acl_get_file(".", ACL_TYPE_DEFAULT);
  return list->list != nullptr ? 0 : errno;
}

// Reads the access list of `fd` into `*list`, which stays empty where the
// file has only its permission bits or the filesystem keeps no lists.
// Returns 0 or the error.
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

// Takes from the new file `fd` the entries that it took from its folder's
// default list, leaving the permission bits `mode`.
int drop_inherited_list(int fd, mode_t mode) {
  AccessList inherited;
  const int read_error = read_access_list(fd, &inherited);
  if (read_error != 0 || inherited.list == nullptr) return read_error;
  AccessList plain;
  const int error = list_of_mode(mode, &plain);
  if (error != 0) return error;
  return acl_set_fd(fd, plain.list) == 0 ? 0 : errno;
}

}  // namespace

int read_list(int fd, bool* has_list, std::string* text) {
  AccessList list;
  const int error = read_access_list(fd, &list);
  if (error != 0) return error;
  *has_list = list.list != nullptr;
  *text = *has_list ? list_entries(list.list) : std::string();
  return 0;
}

int give_list(int from, int to, bool group_kept, mode_t mode,
              const Carried& carried, ListGiven* given) {
  if (!carried.has_list) {
    return drop_inherited_list(to, group_kept ? mode : mode & ~S_IRWXG);
  }
  AccessList list;
  const int error = read_access_list(from, &list);
  if (error != 0) return error;
  if (list.list == nullptr || list_entries(list.list) != carried.list) {
    return EAGAIN;
  }
  given->group_bits = list_group_bits(list.list);
  acl_entry_t entry;
  acl_permset_t permissions;
  if (!group_kept && find_entry(list.list, ACL_GROUP_OBJ, &entry) &&
      (acl_get_permset(entry, &permissions) != 0 ||
       acl_clear_perms(permissions) != 0 ||
       acl_set_permset(entry, permissions) != 0)) {
    return errno;
  }
  if (acl_set_fd(to, list.list) == 0) {
    given->set = true;
    return 0;
  }
  return unsupported(errno) ? 0 : errno;
}

int mode_in_folder(int fd, int folder, mode_t* mode, bool* as_made) {
  // A folder's default list gives a new file its permissions in place of
  // the umask: those of the list's owner, mask (else group) and other
  // entries, less execution, as for any file made there with mode 0666.
  // The file already took the list's other entries when it was made.
  AccessList defaults;
  const int error = read_default_list(folder, &defaults);
  *as_made = false;
  if (error == 0) {
    acl_entry_t entry;
    if (acl_get_entry(defaults.list, ACL_FIRST_ENTRY, &entry) != 1) return 0;
    const int owner = entry_bits(defaults.list, ACL_USER_OBJ);
    int group = entry_bits(defaults.list, ACL_MASK);
    if (group < 0) group = entry_bits(defaults.list, ACL_GROUP_OBJ);
    const int other = entry_bits(defaults.list, ACL_OTHER);
    // A form not known here: the file stays as it was made.
    *as_made = owner < 0 || group < 0 || other < 0;
    if (!*as_made) {
      *mode = default_list_mode(static_cast<unsigned>(owner),
                                static_cast<unsigned>(group),
                                static_cast<unsigned>(other));
    }
    return 0;
  }
  if (unsupported(error)) return 0;
  // A file that took a list from the folder, whose default cannot be read,
  // stays readable and writable by its owner alone.
  AccessList inherited;
  const int read_error = read_access_list(fd, &inherited);
  *as_made = inherited.list != nullptr;
  return read_error;
}

}  // namespace posix
