// What attributes.cc, which gives a new file what the replaced one carries
// and orders those calls, asks of the build's mechanisms. CMake builds one
// file of each pair from the features in platform/config.h:
//
//   access lists, one of:
//     acl_linux.cc     Linux's, kept in the attribute system.posix_acl_access
//                      (RECOLOR_HAVE_LINUX_XATTR)
//     acl_macos.cc     macOS's extended lists, apart from the permission bits
//                      (RECOLOR_HAVE_MACOS_ACL)
//     acl_posix1e.cc   POSIX.1e's calls: FreeBSD's C library, Linux's libacl
//                      in the generic build (RECOLOR_HAVE_POSIX_ACL)
//     acl_none.cc      none: the permission bits alone
//   extended attributes, one of:
//     xattr_linux.cc   Linux's calls (RECOLOR_HAVE_LINUX_XATTR)
//     xattr_none.cc    none: the build copies no attributes
#ifndef RECOLOR_PLATFORM_POSIX_ACCESS_LIST_H_
#define RECOLOR_PLATFORM_POSIX_ACCESS_LIST_H_

#include <sys/types.h>

#include <string>

#include "platform/posix/internal.h"

namespace posix {

// Reads the access list of `fd` into `*text`, in a form that tells two lists
// apart; `*has_list` is false when the file has only its permission bits, or
// the filesystem or the build keeps no lists. `fd` may be held for looking
// names up only (O_PATH): EBADF when the list cannot be read through it.
// Returns 0 or the error.
int read_list(int fd, bool* has_list, std::string* text);

// What giving the replaced file's list did, for the permission bits that are
// set after it.
struct ListGiven {
  // The new file has the list, and its group bits show the list's mask.
  bool set = false;
  // Where the list was not set: the rights of its entry for the file's own
  // group (S_IRWXG bits), which bound the group bits.
  mode_t group_bits = 0;
};

// Gives the new file `to` the access list of the replaced file `from`, as
// read_list read it into `carried` (has_list, list) before, with no rights
// for its group entry where `group_kept` is false. Where `from` has none,
// the entries that `to` took from its folder's default list go, leaving the
// permission bits `mode`. A list that the filesystem refuses is not set
// (`given->set` false). Returns 0 or the error; EAGAIN when the list of
// `from` is no longer the one read.
int give_list(int from, int to, bool group_kept, mode_t mode,
              const Carried& carried, ListGiven* given);

// The permission bits that a folder's default list, with the rights (4
// read, 2 write, 1 execute) `owner`, `group` (its mask, else its group
// entry) and `other`, gives any new file made there with mode 0666.
inline mode_t default_list_mode(unsigned owner, unsigned group,
                                unsigned other) {
  return static_cast<mode_t>((owner << 6 | group << 3 | other) & 0666);
}

// The permission bits of the new file `fd` in `folder`: what the folder's
// default list gives any new file there, in `*mode`, which stays as given
// (0666 less the umask) where the folder has none; `*as_made` when the file
// is to keep the bits it was made with. Returns 0 or the error.
int mode_in_folder(int fd, int folder, mode_t* mode, bool* as_made);

// The names of the extended attributes of `fd`, each ended by a null byte.
// Returns 0 or the error; ENOTSUP where the build has no attribute calls.
int list_attributes(int fd, std::string* names);

// Reads the attribute `name` of `fd` into `value`. Returns 0 or the error;
// ENODATA when the file has no such attribute.
int get_attribute(int fd, const char* name, std::string* value);

// Gives `fd` the attribute `name` with `value`. Returns 0 or the error.
int set_attribute(int fd, const char* name, const std::string& value);

}  // namespace posix

#endif  // RECOLOR_PLATFORM_POSIX_ACCESS_LIST_H_
