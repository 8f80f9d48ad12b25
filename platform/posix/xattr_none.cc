// Extended attributes where the build has no calls for them in Linux's form
// (macOS, whose calls of the same names take more arguments, and the BSDs):
// none are copied, as on a filesystem that keeps none.
#include <cerrno>
#include <string>

#include "platform/posix/access_list.h"

namespace posix {

int list_attributes(int, std::string*) { return ENOTSUP; }

int get_attribute(int, const char*, std::string*) { return ENOTSUP; }

int set_attribute(int, const char*, const std::string&) { return ENOTSUP; }

}  // namespace posix
