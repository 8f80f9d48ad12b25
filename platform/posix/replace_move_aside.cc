// The old file moved aside, on a filesystem that will not rename over a
// name (FAT through fusefat on FUSE 3): the old file goes under a temporary
// name of its own, the new one takes the name, and the old one is removed.
// If the new one cannot take the name, the old one goes back. Between the
// steps both files are there, each under a name of its own, never neither.
// Each name is looked at just before it is renamed or removed, and what a
// rename moved is looked at after it: a name that holds another program's
// file is left as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/replace.h"
#include "platform/temp_name.h"

namespace posix {
namespace {

// Moves the old file from the output's name to a new name of its own,
// `aside`. Returns 0, or the error with the name as it was.
int move_old_aside(Placing& p, char* aside) {
  int error = EEXIST;
  for (int attempt = 0; attempt < kTempNameTries && error == EEXIST;
       ++attempt) {
    make_temp_name(random_bits(), aside);
    error = rename_to_free_name(p.folder, p.name, aside);
  }
  if (error != 0) return error == ENOENT ? EAGAIN : error;
  const Holds moved = what_holds(p, aside);
  if (moved == Holds::nothing) return EEXIST;  // reported, but not moved
  if (moved == Holds::unknown ||
      (moved == Holds::replaced && old_as_copied(p, aside))) {
    return 0;  // taken as moved, as the rename reported
  }
  // Another program's file, or the old one changed meanwhile: it goes back.
  // Where the name was taken again meanwhile, it stays aside.
  if (rename_to_free_name(p.folder, aside, p.name) != 0) {
    say_left(p,
             moved == Holds::replaced ? "the old file is left as"
                                      : "another program's file is left as",
             aside);
  }
  return EAGAIN;
}

// The new file did not take the name: the old one goes back from `aside`.
int put_old_back(Placing& p, const char* aside, int error) {
  // A name taken meanwhile is another program's, which stays.
  if (what_holds(p, p.name) != Holds::nothing ||
      what_holds(p, aside) != Holds::replaced ||
      rename_to_free_name(p.folder, aside, p.name) != 0) {
    say_left(p, "the old file is left as", aside);
  }
  return error == EEXIST ? EAGAIN : error;
}

}  // namespace

int move_aside_into_place(Placing& p) {
  int error = still_as_copied(p.folder, p.name, p.replaced, *p.carried);
  if (error != 0) return error;
  char aside[kTempNameLength + 1];
  error = move_old_aside(p, aside);
  if (error != 0) return error;
  // The temporary name is looked at just before it is renamed: another
  // program's file put there is not the save's to move.
  const Holds at_temp = what_holds(p, p.temp);
  if (at_temp != Holds::made) {
    // What it holds, if not nothing, is looked at again as the caller
    // removes the temporary file, and left if it is not the new file.
    p.temp_holds_made = at_temp != Holds::nothing;
    return put_old_back(p, aside,
                        at_temp == Holds::unknown ? p.look_error : EAGAIN);
  }
  error = rename_to_free_name(p.folder, p.temp, p.name);
  if (error == 0) error = confirm_renamed(p, p.name);
  if (error == kNextWay) error = EEXIST;
  if (error != 0 && p.left[0] == '\0') return put_old_back(p, aside, error);
  if (error != 0) {
    // The new file is in place, but also left under the temporary name.
    remove_if_holds(p, aside, Holds::replaced);
    return error;
  }
  error = remove_if_holds(p, aside, Holds::replaced);
  if (error == 0) return 0;
  say_left(p,
           error == EAGAIN
               ? "the new file is in place, another program's file is left as"
               : "the new file is in place, the old one is left as",
           aside);
  return error;
}

}  // namespace posix
