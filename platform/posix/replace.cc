// Putting the new file in place of the output's name. The rule every way
// into place follows:
//
// N is the output's name, T the temporary name that holds the new file M,
// A the name that the old file O is moved aside to. A look is an fstatat
// of a name without following it, told by device and inode against M (as
// recorded when it was made) and O (the resolved output): M, O, nothing,
// other (another program's: a look showed another device or inode), or
// unknown (the look failed; EINTR is retried). Before the first call, T is
// looked at (M, else fail EAGAIN, or with the look's error). Before any
// call that takes O out of N, N is looked at and O compared with what was
// copied from it (still_as_copied).
//
// After every call that moves or removes a name, whatever it reported, the
// names it touched are looked at, and what they hold decides: a call that
// reported a failure but acted is a done call (the last column). Only
// where a look cannot tell does the report decide. After the last call
// into place, on every way, N is looked at once more: anything but M there
// (another program's rename over T in the last instant) is status 1, and
// the line says where M is, or that it is lost, and what N holds; the save
// removes nothing of that.
//
// Status 0 only with M at N, carrying what was copied, and nothing else
// left; status 1 only with N as it was (O, or nothing for a new name) and
// nothing else left. Where neither state can be had, status 1, and the
// line (replace_left.cc) says what each name holds, from a last look at
// N, T and A. Nothing is renamed or removed but M, T and A, and O as
// decided on; a name that holds anything else is left as it is.
//
// looks after the call      | outcome    | next              | reported
//                           |            |                   | failure, done
// ==========================+============+===================+==============
// exchange T, N (N: O as copied just before)
// T: O as copied, N: M      | done       | remove O at T     | as done
// T: O not as copied, or    | done, O    | exchange back,    | as done
//   other                   | changed    | EAGAIN            |
// T: O, N: other            | not M in   | exchange back,    | as done
//                           |            | EAGAIN            |
// T: nothing, N: M          | a rename   | status 0          | as done
// T: M, N: M                | a link     | remove T, 0       | as done
// T: O, N: nothing          | M lost     | O back, EAGAIN    | as done
// T: M, N: not M            | not done   | rename over; or   | -
//                           |            | the report's error|
//                           |            | (ENOENT: EAGAIN)  |
// T: unknown                | taken as   | fail with the     | not done:
//                           | reported   | look's error      | fail with it
// no-replace rename T to N (N: nothing just before)
// T: not M, N: M            | done       | status 0          | as done
// T: M, N: M                | a link     | remove T, 0       | as done
// T: M, N: not M            | not done   | link (refused or  | -
//                           |            | success), or fail |
//                           |            | with the error    |
// T, N: neither M, no unknown| M lost    | fail EIO          | as done
// link T to N (N: nothing just before)
// N: M                      | done       | remove T, 0       | as done
// N: unknown                | taken as   | remove T, 0       | not done:
//                           | reported   |                   | fail with it
// N: nothing                | not done   | checked rename    | EPERM EXDEV
//                           |            |                   | ENOTSUP: the
//                           |            |                   | same; else
//                           |            |                   | fail with it
// N: other                  | name taken | fail EEXIST       | as done
// checked rename T to N (N looked at just before: nothing, else EEXIST)
// T: not M, N: M            | done       | status 0          | as done
// T: M                      | not done   | fail (EIO if it   | -
//                           |            | reported success) |
// T, N: neither M           | M lost     | fail EIO          | as done
// rename T over N (N: O as copied just before)
// T: not M, N: M            | done       | status 0          | as done
// T: M, N: O                | not done   | move aside (EEXIST| -
//                           |            | or success), else |
//                           |            | fail with it      |
// T: M, N: not O            | not done   | fail EAGAIN       | -
// T, N: neither M           | M lost     | fail EIO          | as done
// move N to A (no-replace; N: O as copied just before; A a new name)
// N: not O, A: O as copied  | done       | T looked at, then | as done
//                           |            | rename T to N     |
// A: O not as copied, or    | done, O    | A back to N,      | as done
//   other                   | changed    | EAGAIN            |
// N: O, A: not O            | not done   | fail with the     | -
//                           |            | error (EEXIST:    |
//                           |            | another A; ENOENT:|
//                           |            | EAGAIN)           |
// N: O, A: O                | a link     | remove A, fail EIO| as done
// N, A: neither O           | O lost     | fail EIO          | as done
// rename T to N (no-replace, O at A; T: M just before, else A back)
// T: not M, N: M            | done       | remove O at A     | as done
// T: M, N: M                | a link     | remove T, then O  | as done
// T: M, N: not M            | not done   | A back to N, fail | -
// T, N: neither M           | M lost     | A back to N, EIO  | as done
// put back A to N (no-replace; N: nothing and A: O just before)
// A: not O, N: O            | done       | fail with the     | as done
//                           |            | error before      |
// N: not O                  | not done   | fail; the line    | -
//                           |            | names A           |
// remove O at T or A (holding O just before)
// the name: not O           | done       | status 0          | as done
// the name: O               | not done   | fail; the line:   | -
//                           |            | M in place, O at  |
//                           |            | T or A            |
// remove T after a failure (holding M just before)
// T: not M                  | done       | status 1, N as it | as done
//                           |            | was               |
// T: M                      | not done   | the line: M at T  | -
//
// The temporary file's creation (O_EXCL), before all of these, when it
// reported a failure: T is looked at. Nothing there: EEXIST (or EINTR)
// tries another name, else fail with the error. A file of the kind the
// creation makes (regular, empty, this user's, one link, no rights but its
// owner's) after an error other than EEXIST: removed, and T looked at
// again. After EEXIST a file of that kind, which the save cannot tell from
// its own, stays: fail EEXIST. Any other file after EEXIST: another name.
// Whatever is left at T after that is named in the line ("a file that may
// be the save's own", "the new file" for one whose removal failed).
//
// Any name holding another program's file stays, and the line names it;
// one that cannot be looked at is named as such. A failure before any call
// (the pre-call look finds N changed, the bytes not written) removes T and
// leaves N as it was. A kill leaves T (M, never wider than O) before the
// call that moves it, and O under T or A between that call and O's
// removal; the signals that end the process are blocked from the first
// call to the last look, so that none falls between a call and the look
// after it.
#include "platform/posix/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/config.h"
#include "platform/output.h"
#include "platform/posix/internal.h"

namespace posix {

// Replacing goes through the folder, which would let a file be replaced
// that the user may not write: the file's own permission is kept, decided
// on the file itself where the system can.
int check_writable(const Output& out) {
#if RECOLOR_HAVE_AT_EMPTY_PATH
  if (out.entry.fd.fd >= 0) {
    if (faccessat(out.entry.fd.fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
  }
#endif
  if (faccessat(out.folder.fd, out.name.c_str(), W_OK,
                AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  return 0;
}

namespace {

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Puts the temporary file in place of the final name, provided that the
// name still holds what was decided on: the same file, as it was copied, or
// nothing for a new name; by the first way that acts, in the order of the
// table above.
int put_in_place(Placing& p) {
  // The temporary name is looked at first: a file that another program put
  // there is not the save's to move into the name.
  const Holds at_temp = what_holds(p, p.temp);
  if (at_temp == Holds::unknown) return p.look_error;
  if (at_temp != Holds::made) return EAGAIN;
  if (!p.replaces) {
    const Holds now = what_holds(p, p.name);
    if (now == Holds::unknown) return p.look_error;
    if (now != Holds::nothing) return EEXIST;
    return place_new(p);
  }
  const int error = still_as_copied(p.folder, p.name, p.replaced, *p.carried);
  if (error != 0) return error;
  const int swapped = swap_into_place(p);
  if (swapped != kNextWay) return swapped;
  return rename_over(p);
}

// The output's name confirmed last, on every way: it holds the new file,
// or the save fails and the line says what it holds. A look that cannot
// tell leaves the way's success.
int confirm_in_place(Placing& p) {
  const Holds at_name = what_holds(p, p.name);
  return at_name == Holds::made || at_name == Holds::unknown ? 0 : EAGAIN;
}

// After a failure of a way: the temporary file goes, if its name still
// holds it.
void remove_temp(Placing& p) {
  if (remove_if_holds(p, p.temp, Holds::made) == 0) p.made_removed = true;
}

}  // namespace

int end_replace(const Output& out, Replacement* replacement, int error) {
  const int folder = out.folder.fd;
  Fd& file = replacement->file;
  if (error == 0) error = sync_file(file.fd);
  // Only now, with its bytes written (a write would clear the set-user-ID
  // and set-group-ID bits), the file gets what the replaced one carries, or
  // a new file's permission bits.
  if (error == 0) {
    error = out.exists
                ? keep_what_it_carries(file.fd, out, &replacement->carried)
                : give_new_file_mode(file.fd, folder, new_file_mode());
  }
  if (close(file.release()) != 0 && error == 0) error = errno;

  Placing p;
  p.folder = folder;
  p.temp = replacement->temp;
  p.name = out.name.c_str();
  p.made = replacement->made;
  p.replaces = out.exists;
  if (out.exists) p.replaced = out.entry.info;
  p.carried = &replacement->carried;
  // No signal ends the save between a call that moves a name and the look
  // after it: the signal guard removes only the new file, and the old one,
  // once it is under the temporary name, would stay.
  sigprocmask(SIG_BLOCK, &replacement->signals, nullptr);
  if (error == 0) error = put_in_place(p);
  if (error != 0) {
    remove_temp(p);
  } else {
    // The new file, wherever a neighbour's change put it, stays where it
    // is: the line says where.
    error = confirm_in_place(p);
  }
  if (error != 0) describe_left(p);
  forget_pending_file();
  sigprocmask(SIG_SETMASK, &replacement->old_mask, nullptr);
  if (p.left[0] != '\0') note_output_left(p.left);
  if (error != 0) return error;

  // Make the rename itself durable. The folder is held for looking names up
  // only; its "." opens it for the sync. The file is already in place, so a
  // folder that cannot be synced is no reason to report a failure.
  Fd synced(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.fd >= 0) fsync(synced.fd);
  return 0;
}

}  // namespace posix
