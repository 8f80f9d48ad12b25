// The rename over the old file, where the system cannot exchange two names
// or the filesystem will not: the name is looked at just before, so that
// another program's change is refused (EAGAIN), though a change in the
// instant between that look and the rename is not seen. Where the
// filesystem will not rename over a name, the old file is moved aside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/replace.h"

namespace posix {

int rename_over(Placing& p) {
  const int error = still_as_copied(p.folder, p.name, p.replaced, *p.carried);
  if (error != 0) return error;
  p.made_moved = true;
  const int reported =
      renameat(p.folder, p.temp, p.folder, p.name) == 0 ? 0 : errno;
  const int confirmed = confirm_renamed(p, p.name, reported);
  // The rename acted, over the old file: with the new file in place, the
  // old one is gone as the save meant it to be.
  p.old_moved = confirmed != kNextWay;
  p.old_removed = confirmed == 0;
  if (confirmed != kNextWay) return confirmed;
  // Not done: the filesystem will not replace the name (EEXIST, or a
  // success that did nothing); or the name holds another program's file
  // now, which stays.
  p.made_moved = false;
  if (reported != 0 && reported != EEXIST) return reported;
  if (what_holds(p, p.name) == Holds::replaced) {
    return move_aside_into_place(p);
  }
  return EAGAIN;
}

}  // namespace posix
