// The exchange: the temporary name and the output's name swapped in one
// step (renameat2's RENAME_EXCHANGE on Linux, renameatx_np's RENAME_SWAP on
// macOS), then what came out at the temporary name checked, whatever the
// call reported: the file decided on, as copied, is removed; anything else
// goes straight back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/config.h"
#include "platform/posix/replace.h"

namespace posix {
namespace {

// Swaps two names in a folder in one step. Returns 0 or the error; EINVAL
// where the system has no such call.
int swap_names(int folder, const char* first, const char* second) {
#if RECOLOR_HAVE_RENAMEAT2
  return renameat2(folder, first, folder, second, RENAME_EXCHANGE) == 0 ? 0
                                                                        : errno;
#elif RECOLOR_HAVE_RENAMEATX_NP
  return renameatx_np(folder, first, folder, second, RENAME_SWAP) == 0 ? 0
                                                                       : errno;
#else
  (void)folder;
  (void)first;
  (void)second;
  return EINVAL;
#endif
}

// What came out of the name is not the file decided on as copied, or what
// went in is not the new file: the names go back at once. What they hold
// after that, whatever the call reported, is for the line to tell, and the
// new file, if it came back out, for the caller to remove.
int swap_back(Placing& p) {
  swap_names(p.folder, p.temp, p.name);
  return EAGAIN;
}

// The exchange did nothing (the temporary name still holds the new file):
// the next way, or the failure that the call reported.
int not_swapped(Placing& p, int reported) {
  if (reported == 0 || rename_flag_refused(reported)) return kNextWay;
  if (reported == ENOENT && what_holds(p, p.name) != Holds::replaced) {
    return EAGAIN;  // the name went
  }
  return reported;
}

// The exchange acted, and the old file came out at the temporary name:
// what went in decides.
int old_came_out(Placing& p, Holds at_name) {
  // Another program's file went in: one put under the temporary name in
  // the instant before the exchange, or at the name just after it.
  if (at_name == Holds::other) return swap_back(p);
  // The exchange is done, and the old file goes.
  if (at_name != Holds::nothing) {
    return remove_if_holds(p, p.temp, Holds::replaced);
  }
  // The old file moved and the new one lost: the old one goes back.
  rename_to_free_name(p, p.temp, p.name, Holds::replaced);
  return EAGAIN;
}

}  // namespace

int swap_into_place(Placing& p) {
  p.made_moved = true;
  const int reported = swap_names(p.folder, p.temp, p.name);
  // What came out first, then what went in: anything that is not the file
  // decided on goes back before the name can change again.
  const Holds at_temp = what_holds(p, p.temp);
  if (at_temp == Holds::unknown && reported != 0) return reported;
  p.old_moved = at_temp == Holds::replaced;
  if (at_temp == Holds::other) return swap_back(p);
  if (at_temp == Holds::replaced && !old_as_copied(p, p.temp)) {
    return swap_back(p);
  }
  const Holds at_name = what_holds(p, p.name);
  switch (at_temp) {
    case Holds::replaced:
      return old_came_out(p, at_name);
    case Holds::nothing:
      // A plain rename (exFAT through FUSE 3): the new file is in place, as
      // a checked rename would have put it.
      return at_name == Holds::nothing ? EIO : 0;
    case Holds::made:
      if (at_name != Holds::made) {
        p.made_moved = false;
        return not_swapped(p, reported);
      }
      // Both names for the new file (a link rather than a swap): it is in
      // place, and the old file, checked just before, is gone as a rename
      // over it would have left it.
      return remove_if_holds(p, p.temp, Holds::made);
    default:
      // The temporary name cannot be looked at: the exchange is taken as
      // done, as it reported, but what came out cannot be told, and stays.
      return p.look_error;
  }
}

}  // namespace posix
