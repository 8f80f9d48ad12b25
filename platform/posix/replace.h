// What the ways into place share (replace.cc holds the rule they follow):
// the names of one replace, what a name holds told by device and inode,
// the one confirming helper and the removal of a name that holds what the
// save expects there. Each way has its file:
//
//   replace_exchange.cc     the exchange of the two names in one step
//   replace_new_name.cc     a new name: a rename that cannot replace, a
//                           link, or a checked rename
//   replace_rename_over.cc  a rename over the old file, checked just before
//   replace_move_aside.cc   the old file moved aside, the new one in its
//                           place, the old one removed
//   temp_file.cc            the temporary file and its signal guard
#ifndef RECOLOR_PLATFORM_POSIX_REPLACE_H_
#define RECOLOR_PLATFORM_POSIX_REPLACE_H_

#include <sys/stat.h>

#include <csignal>
#include <cstdint>

#include "platform/posix/internal.h"

namespace posix {

// What a name of the folder holds, told by device and inode against the
// new file and the file decided on: nothing, the new file (made), the old
// one (replaced), another program's (other), or unknown when the look
// itself fails.
enum class Holds { nothing, made, replaced, other, unknown };

// One replace being put in place: its folder and names, what its own files
// are, and where they are when the call returns.
struct Placing {
  int folder = -1;
  const char* temp = nullptr;  // the temporary name, holding the new file
  const char* name = nullptr;  // the output's name
  struct stat made;            // the new file
  bool replaces = false;       // the name held a file, decided on
  struct stat replaced;        // that file, when it replaces one
  const Carried* carried = nullptr;
  // The temporary name holds the new file: the caller removes it after a
  // failure.
  bool temp_holds_made = true;
  // The error of the last look that could not tell (Holds::unknown).
  int look_error = 0;
  // What is left where, when the old state cannot be put back and the new
  // one is not complete; empty otherwise.
  char left[128] = "";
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

// Removes `name`, provided that it holds `expected` (made or replaced).
// EINTR is retried. Returns 0, EAGAIN when it holds anything else (which
// stays), or the error.
int remove_if_holds(Placing& p, const char* name, Holds expected);

// Records what is left where: `what` with the name `at`.
void say_left(Placing& p, const char* what, const char* at);

// After a rename of the temporary name to `to` that reported success:
// looks at what the names hold. Returns 0 when the new file is at `to` (a
// second name left on it is removed), kNextWay when the rename did nothing
// (the temporary name still holds the new file, `to` not), EIO when the new
// file is at neither name, or the error of a removal (with `left` set).
int confirm_renamed(Placing& p, const char* to);

// Renames `from` to `to` where `to` is free, without replacing what may
// appear there meanwhile where the system and filesystem can refuse that;
// elsewhere by a plain rename. Returns 0 or the error.
int rename_to_free_name(int folder, const char* from, const char* to);

// A rename flag (exchange, no replace) that the system does not have
// (ENOSYS), or that the filesystem refuses (EINVAL, EOPNOTSUPP).
bool rename_flag_refused(int error);

// The ways into place; each returns 0, an error number, or kNextWay.
int swap_into_place(Placing& p);
int rename_over(Placing& p);
int move_aside_into_place(Placing& p);
int place_new(Placing& p);

// temp_file.cc. Bits that another user cannot foretell, for names.
uint64_t random_bits();

// Stops removing the temporary file on a signal that ends the process.
void forget_pending_file();

}  // namespace posix

#endif  // RECOLOR_PLATFORM_POSIX_REPLACE_H_
