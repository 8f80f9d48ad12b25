// Where the build has no access list calls: a file has its permission bits
// alone.
#include <sys/types.h>

#include <string>

#include "platform/posix/access_list.h"

namespace posix {

int read_list(int, bool* has_list, std::string* text) {
  *has_list = false;
  text->clear();
  return 0;
}

int give_list(int, int, bool, mode_t, const Carried&, ListGiven* given) {
  given->set = false;
  return 0;
}

int mode_in_folder(int, int, mode_t*, bool* as_made) {
  *as_made = false;
  return 0;
}

}  // namespace posix
