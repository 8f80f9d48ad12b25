// A new name, which a file that appeared under it meanwhile keeps (EEXIST):
// a rename that cannot replace (renameat2's RENAME_NOREPLACE on Linux,
// renameatx_np's RENAME_EXCL on macOS), else a second link that the kernel
// makes only where the name is free, else a rename checked just before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/config.h"
#include "platform/posix/replace.h"

namespace posix {
namespace {

// The rename that cannot replace. Returns 0, the error, or kNextWay where
// the system or the filesystem has none, or it reported a rename that it
// did not make.
int rename_no_replace(Placing& p) {
#if RECOLOR_HAVE_RENAMEAT2
  const int renamed =
      renameat2(p.folder, p.temp, p.folder, p.name, RENAME_NOREPLACE);
#elif RECOLOR_HAVE_RENAMEATX_NP
  const int renamed =
      renameatx_np(p.folder, p.temp, p.folder, p.name, RENAME_EXCL);
#else
  errno = EINVAL;
  const int renamed = -1;
#endif
  if (renamed != 0) return rename_flag_refused(errno) ? kNextWay : errno;
  return confirm_renamed(p, p.name);
}

// The second link. Returns 0, an error number (EEXIST for a name taken), or
// kNextWay where the filesystem makes no links (FAT) or the link did not
// appear.
int link_into_place(Placing& p) {
  if (linkat(p.folder, p.temp, p.folder, p.name, 0) != 0) {
    if (errno == EPERM || errno == EXDEV || unsupported(errno)) {
      return kNextWay;
    }
    return errno;
  }
  switch (what_holds(p, p.name)) {
    case Holds::made:
    case Holds::unknown:  // taken as made, as the link reported
      break;
    case Holds::nothing:
      return kNextWay;  // reported, but not made
    default:
      return EEXIST;
  }
  // The new file is in place under both names. A temporary name that
  // cannot be removed would stay: the new name goes instead, and the save
  // fails as if it had never been made.
  const int error = remove_if_holds(p, p.temp, Holds::made);
  if (error == 0) {
    p.temp_holds_made = false;
    return 0;
  }
  if (remove_if_holds(p, p.name, Holds::made) != 0) {
    p.temp_holds_made = false;
    say_left(p, "the new file is in place, and also left as", p.temp);
  }
  return error;
}

// The rename checked just before: the instant between the look and the
// rename stays open.
int checked_rename(Placing& p) {
  const Holds now = what_holds(p, p.name);
  if (now == Holds::unknown) return p.look_error;
  if (now != Holds::nothing) return EEXIST;
  if (renameat(p.folder, p.temp, p.folder, p.name) != 0) return errno;
  const int confirmed = confirm_renamed(p, p.name);
  return confirmed == kNextWay ? EIO : confirmed;  // reported, but not done
}

}  // namespace

int place_new(Placing& p) {
  int placed = rename_no_replace(p);
  if (placed == kNextWay) placed = link_into_place(p);
  if (placed == kNextWay) placed = checked_rename(p);
  return placed;
}

}  // namespace posix
