// Extended attributes through Linux's calls on a descriptor. Built where
// CMake finds them (RECOLOR_HAVE_LINUX_XATTR); xattr_none.cc elsewhere.
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "platform/posix/access_list.h"

namespace posix {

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
    if (errno != ERANGE) return errno;  // more were added meanwhile
  }
}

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

int set_attribute(int fd, const char* name, const std::string& value) {
  return fsetxattr(fd, name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

}  // namespace posix
