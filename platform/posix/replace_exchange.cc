// The exchange: the temporary name and the output's name swapped in one
// step (renameat2's RENAME_EXCHANGE on Linux, renameatx_np's RENAME_SWAP on
// macOS), then what came out at the temporary name checked: the file
// decided on, as copied, is removed; anything else goes straight back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/config.h"
#include "platform/posix/replace.h"

namespace posix {
namespace {

// Swaps two names in a folder in one step; false, with errno EINVAL, where
// the system has no such call.
bool swap_names(int folder, const char* first, const char* second) {
#if RECOLOR_HAVE_RENAMEAT2
  return renameat2(folder, first, folder, second, RENAME_EXCHANGE) == 0;
#elif RECOLOR_HAVE_RENAMEATX_NP
  return renameatx_np(folder, first, folder, second, RENAME_SWAP) == 0;
#else
  (void)folder;
  (void)first;
  (void)second;
  errno = EINVAL;
  return false;
#endif
}

// What came out of the name is not the file decided on as copied, or what
// went in is not the new file: the names go back at once, and what comes
// out again is the caller's to remove if it is the new file. `what` says
// what is left at the temporary name if they cannot.
int swap_back(Placing& p, const char* what) {
  if (!swap_names(p.folder, p.temp, p.name)) {
    const int error = errno;
    p.temp_holds_made = false;
    say_left(p, what, p.temp);
    return error;
  }
  const Holds now = what_holds(p, p.temp);
  p.temp_holds_made = now == Holds::made;
  if (now != Holds::made && now != Holds::nothing) {
    // The name changed again between the two calls: what came out this
    // time is not the save's either.
    say_left(p, "another program's file is left as", p.temp);
  }
  return EAGAIN;
}

// The old file came out at the temporary name: the exchange is done, and
// the old file goes.
int remove_old(Placing& p) {
  p.temp_holds_made = false;
  const int error = remove_if_holds(p, p.temp, Holds::replaced);
  if (error == 0) return 0;
  say_left(p,
           error == EAGAIN
               ? "the new file is in place, another program's file is left as"
               : "the new file is in place, the old one is left as",
           p.temp);
  return error;
}

}  // namespace

int swap_into_place(Placing& p) {
  if (!swap_names(p.folder, p.temp, p.name)) {
    if (errno == ENOENT) return EAGAIN;  // the name went away
    if (rename_flag_refused(errno)) return kNextWay;
    return errno;
  }
  // What came out first, then what went in: anything that is not the file
  // decided on goes back before the name can change again.
  const Holds at_temp = what_holds(p, p.temp);
  if (at_temp == Holds::other) {
    return swap_back(
        p, "the new file is in place, another program's file is left as");
  }
  if (at_temp == Holds::replaced && !old_as_copied(p, p.temp)) {
    return swap_back(p, "the new file is in place, the old one is left as");
  }
  const Holds at_name = what_holds(p, p.name);
  switch (at_temp) {
    case Holds::replaced:
      // Another program's file went in: one put under the temporary name
      // in the instant before the exchange, or at the name just after it.
      if (at_name == Holds::other) {
        return swap_back(p, "the old file is left as");
      }
      if (at_name != Holds::nothing) return remove_old(p);
      // The old file moved and the new one lost: the old one goes back.
      p.temp_holds_made = false;
      if (rename_to_free_name(p.folder, p.temp, p.name) != 0) {
        say_left(p, "the new file is lost, the old one is left as", p.temp);
      }
      return EAGAIN;
    case Holds::nothing:
      // A plain rename (exFAT through FUSE 3): the new file is in place, as
      // a checked rename would have put it.
      p.temp_holds_made = false;
      return at_name == Holds::nothing ? EIO : 0;
    case Holds::made:
      if (at_name != Holds::made) return kNextWay;  // reported, not done
      // Both names for the new file (a link rather than a swap): it is in
      // place, and the old file, checked just before, is gone as a rename
      // over it would have left it.
      return confirm_renamed(p, p.name);
    default: {
      // The temporary name cannot be looked at: the exchange is taken as
      // done, but what came out cannot be told, and stays.
      p.temp_holds_made = false;
      say_left(p, "the new file is in place, the old one is left as", p.temp);
      return p.look_error;
    }
  }
}

}  // namespace posix
