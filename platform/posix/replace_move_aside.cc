// The old file moved aside, on a filesystem that will not rename over a
// name (FAT through fusefat on FUSE 3): the old file goes under a temporary
// name of its own, the new one takes the name, and the old one is removed.
// If the new one cannot take the name, the old one goes back. Between the
// steps both files are there, each under a name of its own, never neither.
// Each name is looked at just before it is renamed or removed, and after
// each call the names it touched, whatever it reported: a name that holds
// another program's file is left as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/replace.h"
#include "platform/temp_name.h"

namespace posix {
namespace {

// Moves the old file from the output's name to a new name of its own,
// `p.aside`. Returns 0, or the error with the name as it was (or the old
// file back, or named in the line).
int move_old_aside(Placing& p) {
  Moved moved = Moved::not_done;
  int reported = EEXIST;
  for (int attempt = 0; attempt < kTempNameTries && reported == EEXIST &&
                        moved == Moved::not_done;
       ++attempt) {
    make_temp_name(random_bits(), p.aside);
    reported = rename_to_free_name(p, p.name, p.aside, Holds::replaced);
    moved = what_moved(p, p.name, p.aside, Holds::replaced, reported);
  }
  if (moved == Moved::lost) {
    p.old_moved = true;  // moved, and then taken by another program
    return EAGAIN;
  }
  if (moved == Moved::not_done) {
    // A look that could not tell is made again: the old file found aside
    // makes the move a done one; a name aside that holds anything stays
    // named for the line.
    const Holds aside = what_holds(p, p.aside);
    if (aside == Holds::replaced) return old_as_copied(p, p.aside) ? 0 : EAGAIN;
    if (aside == Holds::nothing) p.aside[0] = '\0';
    if (reported == 0) return EEXIST;  // reported, but not moved
    return reported == ENOENT ? EAGAIN : reported;
  }
  if (moved == Moved::both) {
    // A link: the old file is still at the output's name, and the save's
    // own name aside, a second one on it, goes (or the line names it).
    if (remove_if_holds(p, p.aside, Holds::replaced) == 0) p.aside[0] = '\0';
    p.old_removed = false;
    return EIO;
  }
  p.old_moved = true;
  if (old_as_copied(p, p.aside)) return 0;
  // The old one changed meanwhile: it goes back. Where the name was taken
  // again meanwhile, it stays aside, and the line says so.
  rename_to_free_name(p, p.aside, p.name, Holds::replaced);
  return EAGAIN;
}

// The new file did not take the name: the old one goes back from the name
// aside, provided that the output's name is still free (a name taken
// meanwhile is another program's, which stays) and the name aside still
// holds it. What the names then hold is for the line to tell.
int put_old_back(Placing& p, int error) {
  if (what_holds(p, p.name) == Holds::nothing &&
      what_holds(p, p.aside) == Holds::replaced) {
    const int reported =
        rename_to_free_name(p, p.aside, p.name, Holds::replaced);
    what_moved(p, p.aside, p.name, Holds::replaced, reported);
  }
  return error == EEXIST ? EAGAIN : error;
}

}  // namespace

int move_aside_into_place(Placing& p) {
  int error = still_as_copied(p.folder, p.name, p.replaced, *p.carried);
  if (error != 0) return error;
  error = move_old_aside(p);
  if (error != 0) return error;
  // The temporary name is looked at just before it is renamed: another
  // program's file put there is not the save's to move.
  const Holds at_temp = what_holds(p, p.temp);
  if (at_temp != Holds::made) {
    return put_old_back(p, at_temp == Holds::unknown ? p.look_error : EAGAIN);
  }
  p.made_moved = true;
  const int reported = rename_to_free_name(p, p.temp, p.name, Holds::made);
  error = confirm_renamed(p, p.name, reported);
  if (error == kNextWay) error = reported != 0 ? reported : EEXIST;
  // Not in place: the old file goes back. In place, but also under the
  // temporary name: the old file stays aside, and the line says so.
  if (error != 0 && what_holds(p, p.name) != Holds::made) {
    p.made_moved = what_holds(p, p.temp) != Holds::made;
    return put_old_back(p, error);
  }
  if (error != 0) return error;
  return remove_if_holds(p, p.aside, Holds::replaced);
}

}  // namespace posix
