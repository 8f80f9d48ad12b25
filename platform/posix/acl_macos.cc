// macOS's access lists, kept apart from the permission bits: a replaced
// file's extended list is given to the new file as it is, and the group bits
// are the mode's own. Built where CMake finds acl_get_fd_np and
// acl_set_fd_np (RECOLOR_HAVE_MACOS_ACL).
#include <sys/types.h>
// <sys/acl.h> after <sys/types.h>.
#include <sys/acl.h>

#include <cerrno>
#include <string>

#include "platform/posix/access_list.h"

namespace posix {

// The lists are not compared: a change of one is not told apart here.
int read_list(int, bool* has_list, std::string* text) {
  *has_list = false;
  text->clear();
  return 0;
}

int give_list(int from, int to, bool, mode_t, const Carried&,
              ListGiven* given) {
  given->set = false;
  acl_t list = acl_get_fd_np(from, ACL_TYPE_EXTENDED);
  if (list == nullptr && errno == ENOENT) {
    // The replaced file has none: nor does the new one keep what it took
    // from its folder's inheritable entries.
    acl_t inherited = acl_get_fd_np(to, ACL_TYPE_EXTENDED);
    if (inherited == nullptr) {
      return errno == ENOENT || unsupported(errno) ? 0 : errno;
    }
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

// A new file keeps what its folder's inheritable entries gave it, and gets
// the permission bits of any new file.
int mode_in_folder(int, int, mode_t*, bool* as_made) {
  *as_made = false;
  return 0;
}

}  // namespace posix
