// Access lists through POSIX.1e's calls: FreeBSD's C library, and Linux's
// libacl in the generic build. As on Linux, setting a list sets the
// permission bits from its entries, the group bits from its mask. Built
// where CMake finds the calls, and neither Linux's attribute calls nor
// macOS's lists (RECOLOR_HAVE_POSIX_ACL).
#include <sys/stat.h>
#include <sys/types.h>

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
  return static_cast<mode_t>(bits_of(permissions) << 3);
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

int mode_in_folder(int fd, int, mode_t*, bool* as_made) {
  // A list that the file took from its folder's default gives it its
  // rights there.
  AccessList inherited;
  const int error = read_access_list(fd, &inherited);
  *as_made = inherited.list != nullptr;
  return error;
}

}  // namespace posix
