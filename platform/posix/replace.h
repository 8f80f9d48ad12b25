// What the ways into place share (replace.cc holds the rule they follow):
// the names of one replace, what a name holds told by device and inode,
// what a call did told by looking at the names it touched, and the removal
// of a name that holds what the save expects there. Each way has its file:
//
//   replace_exchange.cc     the exchange of the two names in one step
//   replace_new_name.cc     a new name: a rename that cannot replace, a
//                           link, or a checked rename
//   replace_rename_over.cc  a rename over the old file, checked just before
//   replace_move_aside.cc   the old file moved aside, the new one in its
//                           place, the old one removed
//   replace_look.cc         the looks, and what a call did
//   replace_left.cc         the line that says what is left where
//   temp_file.cc            the temporary file and its signal guard
#ifndef RECOLOR_PLATFORM_POSIX_REPLACE_H_
#define RECOLOR_PLATFORM_POSIX_REPLACE_H_

#include <sys/stat.h>

#include <csignal>
#include <cstdint>

#include "platform/posix/internal.h"
#include "platform/temp_name.h"

namespace posix {

// What a name of the folder holds, told by device and inode against the
// new file and the file decided on: nothing, the new file (made), the old
// one (replaced), another program's (other), or unknown when the look
// itself fails.
enum class Holds { nothing, made, replaced, other, unknown };

// One replace being put in place: its folder and names, what its own files
// are, and what the save did to them.
struct Placing {
  int folder = -1;
  const char* temp = nullptr;  // the temporary name, holding the new file
  const char* name = nullptr;  // the output's name
  struct stat made;            // the new file, as recorded when it was made
  bool replaces = false;       // the name held a file, decided on
  struct stat replaced;        // that file, when it replaces one
  const Carried* carried = nullptr;
  // The name that the old file was moved aside to, once a call was made
  // to move it; empty before.
  char aside[kTempNameLength + 1] = "";
  // A call was made that moves the new file from the temporary name
  // (whatever it reported); a look after a call showed the old file moved
  // from the output's name by the save, or a rename over it acted.
  bool made_moved = false;
  bool old_moved = false;
  // The save itself removed the temporary name of the new file after a
  // failure, or the old one's once the new one was in place.
  bool made_removed = false;
  bool old_removed = false;
  // The error of the last look that could not tell (Holds::unknown).
  int look_error = 0;
  // What is left where, when the old state is not had and the new one is
  // not complete; empty otherwise.
  char left[256] = "";
};

// Returned by a way into place that did not act: the next way is tried.
constexpr int kNextWay = -1;

// What `name` holds. EINTR is retried.
Holds what_holds(Placing& p, const char* name);

// Whether `name` holds the file decided on with the mode, owner and list
// that were copied from it. A look that cannot tell counts as yes: the
// check before the call made it, and it never turns a call's success into
// a failure.
bool old_as_copied(Placing& p, const char* name);

// What a call that moves `moved` (made or replaced) from `from` to `to`
// did, told by looking at both names, whatever the call reported: done
// (`to` holds it, `from` not), both (a link: both names hold it), not done
// (`from` still holds it, `to` not), or lost (neither holds it). Where a
// look cannot tell, the call's report `reported` (0 or its error) decides
// between done and not done.
enum class Moved { done, both, not_done, lost };
Moved what_moved(Placing& p, const char* from, const char* to, Holds moved,
                 int reported);

// Removes `name`, provided that it holds `expected` (made or replaced),
// and looks at it again, whatever the removal reported. EINTR is retried.
// Returns 0 when the name no longer holds it, EAGAIN when it held anything
// else (which stays), or the error (of the removal, or of a look).
int remove_if_holds(Placing& p, const char* name, Holds expected);

// After a call that moves the new file from the temporary name to `to`,
// which reported `reported`: 0 when the new file is at `to` (a second name
// left on it is removed), kNextWay when the call did nothing, EIO when the
// new file is at neither name, or the error of the removal.
int confirm_renamed(Placing& p, const char* to, int reported);

// Renames `from`, which holds `moved`, to `to` where `to` is free, without
// replacing what may appear there meanwhile where the system and
// filesystem can refuse that; elsewhere by a plain rename, made only while
// `from` still holds `moved`. Returns what the call reported: 0 or the
// error. What it did is for the caller to look at.
int rename_to_free_name(Placing& p, const char* from, const char* to,
                        Holds moved);

// A rename flag (exchange, no replace) that the system does not have
// (ENOSYS), or that the filesystem refuses (EINVAL, EOPNOTSUPP).
bool rename_flag_refused(int error);

// The ways into place; each returns 0, an error number, or kNextWay.
int swap_into_place(Placing& p);
int rename_over(Placing& p);
int move_aside_into_place(Placing& p);
int place_new(Placing& p);

// replace_left.cc. After a failure: looks at the output's name, the
// temporary name and the name aside, and writes into `left` what each
// holds where that is not the old state; leaves it empty when the output
// is as it was and nothing is left.
void describe_left(Placing& p);

// temp_file.cc. Bits that another user cannot foretell, for names.
uint64_t random_bits();

// Stops removing the temporary file on a signal that ends the process.
void forget_pending_file();

}  // namespace posix

#endif  // RECOLOR_PLATFORM_POSIX_REPLACE_H_
