// A new name, which a file that appeared under it meanwhile keeps (EEXIST):
// a rename that cannot replace (renameat2's RENAME_NOREPLACE on Linux,
// renameatx_np's RENAME_EXCL on macOS), else a second link that the kernel
// makes only where the name is free, else a rename checked just before.
// After each call, the names it touched are looked at, whatever it
// reported.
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
#if RECOLOR_HAVE_RENAMEAT2 || RECOLOR_HAVE_RENAMEATX_NP
  p.made_moved = true;
#if RECOLOR_HAVE_RENAMEAT2
  const int reported =
      renameat2(p.folder, p.temp, p.folder, p.name, RENAME_NOREPLACE) == 0
          ? 0
          : errno;
#else
  const int reported =
      renameatx_np(p.folder, p.temp, p.folder, p.name, RENAME_EXCL) == 0
          ? 0
          : errno;
#endif
  const int confirmed = confirm_renamed(p, p.name, reported);
  if (confirmed != kNextWay) return confirmed;
  p.made_moved = false;
  return reported == 0 || rename_flag_refused(reported) ? kNextWay : reported;
#else
  (void)p;
  return kNextWay;
#endif
}

// A link that the filesystem does not make (FAT), or not in this folder.
bool link_refused(int error) {
  return error == EPERM || error == EXDEV || unsupported(error);
}

// The second link. Returns 0, an error number (EEXIST for a name taken), or
// kNextWay where the filesystem makes no links (FAT) or the link did not
// appear.
int link_into_place(Placing& p) {
  p.made_moved = true;
  const int reported =
      linkat(p.folder, p.temp, p.folder, p.name, 0) == 0 ? 0 : errno;
  switch (what_holds(p, p.name)) {
    case Holds::made:
      break;
    case Holds::unknown:  // taken as the link reported
      if (reported != 0) return reported;
      break;
    case Holds::nothing:  // not made
      p.made_moved = false;
      return reported == 0 || link_refused(reported) ? kNextWay : reported;
    default:
      return EEXIST;
  }
  // The new file is in place under both names. A temporary name that
  // cannot be removed would stay: the new name goes instead, and the save
  // fails as if it had never been made.
  const int error = remove_if_holds(p, p.temp, Holds::made);
  if (error == 0) return 0;
  p.made_moved = false;
  remove_if_holds(p, p.name, Holds::made);
  return error;
}

// The rename checked just before: the instant between the look and the
// rename stays open.
int checked_rename(Placing& p) {
  const Holds now = what_holds(p, p.name);
  if (now == Holds::unknown) return p.look_error;
  if (now != Holds::nothing) return EEXIST;
  p.made_moved = true;
  const int reported =
      renameat(p.folder, p.temp, p.folder, p.name) == 0 ? 0 : errno;
  const int confirmed = confirm_renamed(p, p.name, reported);
  if (confirmed != kNextWay) return confirmed;
  p.made_moved = false;
  return reported != 0 ? reported : EIO;  // reported, but not done
}

}  // namespace

int place_new(Placing& p) {
  int placed = rename_no_replace(p);
  if (placed == kNextWay) placed = link_into_place(p);
  if (placed == kNextWay) placed = checked_rename(p);
  return placed;
}

}  // namespace posix
