// Putting the new file in place of the output's name. The rule every way
// into place follows:
//
// N is the output's name, T the temporary name that holds the new file M,
// A the name that the old file O is moved aside to. A look is an fstatat
// of a name without following it, told by device and inode against M (its
// descriptor's fstat) and O (the descriptor of the resolved output): M, O,
// nothing, other (another program's), or unknown (the look failed; EINTR
// is retried). Before the first call, T is looked at (M, else fail EAGAIN,
// or with the look's error). Before any call that takes O out of N, N is
// looked at and O compared with what was copied from it (still_as_copied).
//
// Status 0 only with M at N, carrying what was copied, and nothing else
// left; status 1 only with N as it was (O as copied, or nothing for a new
// name) and nothing else left. A look that cannot tell never turns a call
// that reported success into a failure: the report is taken. Where neither
// state can be had, status 1, and the message says what is left where.
// Nothing is renamed or removed but M, T and A, and O as decided on; a
// name that holds anything else is left as it is.
//
// call           | outcome        | told by                   | next
// ---------------+----------------+---------------------------+----------------
// exchange T, N  | refused        | EINVAL ENOSYS EOPNOTSUPP  | rename over
//                | refused        | ENOENT: N went            | fail EAGAIN
//                | refused        | any other error           | fail with it
//                | done           | T: O as copied, or O that | remove O at T;
//                |                | cannot be looked at again | status 0
//                | done, O changed| T: O, not as copied       | exchange back,
//                | or not O       | T: other                  | fail EAGAIN
//                | done, not M in | T: O, N: other            | exchange back,
//                |                |                           | fail EAGAIN
//                | a plain rename | T: nothing                | status 0
//                | a link         | T: M, N: M                | remove T, 0
//                | nothing        | T: M, N: not M            | rename over
//                | M lost         | T: O, N: nothing          | O back, EAGAIN
//                | unknown        | T: unknown                | left: M in
//                |                |                           | place, O at T
// no-replace     | refused        | EINVAL ENOSYS EOPNOTSUPP  | link
// rename T to N  | refused        | EEXIST or any error       | fail with it
//                | done           | T: not M (or unknown)     | status 0
//                | nothing        | T: M, N: not M            | link
//                | a link         | T: M, N: M                | remove T, 0
// link T to N    | refused        | EPERM EXDEV ENOTSUP ...   | checked rename
//                | refused        | EEXIST or any error       | fail with it
//                | done           | N: M or unknown           | remove T, 0
//                | nothing        | N: nothing                | checked rename
//                | name taken     | N: other                  | fail EEXIST
// rename T over N| refused        | EEXIST                    | move aside
// (N checked     | refused        | any other error           | fail with it
// just before)   | done           | T: not M (or unknown)     | status 0
//                | nothing        | T: M, N: O                | move aside
//                | nothing        | T: M, N: not O            | fail EAGAIN
// move N to A    | refused        | ENOENT                    | fail EAGAIN
// (no-replace;   | refused        | any error                 | fail with it
// N checked just | done           | A: O as copied, or        | rename T to N
// before)        |                | unknown                   |
//                | not O, changed | A: other, O not as copied | A back to N,
//                |                |                           | fail EAGAIN
//                | nothing        | A: nothing                | fail EEXIST
// rename T to N  | refused        | any error, or T: not M    | A back to N,
// (no-replace,   |                | just before               | fail
// O at A)        | done           | T: not M                  | remove O at A
//                | nothing        | T: M                      | A back, EAGAIN
// (any way)      | M lost         | N and T: nothing          | fail EIO (O
//                |                |                           | back from A
//                |                |                           | if aside)
// remove O at T  | done           | returns 0                 | status 0
// or A           | refused        | any error but EINTR       | left: M in
//                |                |                           | place, O at T/A
//                | not O          | T or A: other             | left: another
//                |                |                           | program's file
// put back (A or | refused        | any error                 | left: O (or the
// T to N)        |                |                           | other) at A or
//                |                |                           | T
// remove T after | refused        | any error but EINTR       | left: M at T
// a failure      | not M          | T: other                  | left: another
//                |                |                           | program's file
//
// A failure before any call (the pre-call look finds N changed, the bytes
// not written) removes T and leaves N as it was. A kill leaves T (M, never
// wider than O) before the call that moves it, and O under T or A between
// that call and O's removal.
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

Holds what_holds(Placing& p, const char* name) {
  struct stat info;
  int result;
  do {
    result = fstatat(p.folder, name, &info, AT_SYMLINK_NOFOLLOW);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    if (errno == ENOENT) return Holds::nothing;
    p.look_error = errno;
    return Holds::unknown;
  }
  if (same_object(info, p.made)) return Holds::made;
  if (p.replaces && same_object(info, p.replaced)) return Holds::replaced;
  return Holds::other;
}

bool old_as_copied(Placing& p, const char* name) {
  const int error = still_as_copied(p.folder, name, p.replaced, *p.carried);
  return error != EAGAIN;
}

int remove_if_holds(Placing& p, const char* name, Holds expected) {
  const Holds holds = what_holds(p, name);
  if (holds == Holds::unknown) return p.look_error;
  if (holds != expected) return EAGAIN;
  int error;
  do {
    error = unlinkat(p.folder, name, 0) == 0 ? 0 : errno;
  } while (error == EINTR);
  return error;
}

void say_left(Placing& p, const char* what, const char* at) {
  std::snprintf(p.left, sizeof p.left, "%s %s", what, at);
}

int confirm_renamed(Placing& p, const char* to) {
  const Holds at_temp = what_holds(p, p.temp);
  const Holds at_to = what_holds(p, to);
  if (at_temp == Holds::made) {
    if (at_to != Holds::made) return kNextWay;  // reported, but not done
    // Both names on the new file: a link rather than a rename.
    const int error = remove_if_holds(p, p.temp, Holds::made);
    if (error == 0) p.temp_holds_made = false;
    if (error != 0)
      say_left(p, "the new file is in place, and also left as", p.temp);
    return error;
  }
  // The temporary name no longer holds the new file (or cannot be looked
  // at): the rename is done. What `to` holds since is another program's
  // doing, unless neither name has the new file.
  p.temp_holds_made = false;
  if (at_to == Holds::nothing && at_temp == Holds::nothing) return EIO;
  return 0;
}

int rename_to_free_name(int folder, const char* from, const char* to) {
#if RECOLOR_HAVE_RENAMEAT2
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (!rename_flag_refused(errno)) return errno;
#elif RECOLOR_HAVE_RENAMEATX_NP
  if (renameatx_np(folder, from, folder, to, RENAME_EXCL) == 0) return 0;
  if (!rename_flag_refused(errno)) return errno;
#endif
  return renameat(folder, from, folder, to) == 0 ? 0 : errno;
}

bool rename_flag_refused(int error) {
  return error == EINVAL || unsupported(error);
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

// After a failure: the temporary file goes, if its name still holds it.
void remove_temp(Placing& p) {
  if (!p.temp_holds_made) return;
  const int error = remove_if_holds(p, p.temp, Holds::made);
  if (error == 0 || p.left[0] != '\0') return;
  if (error != EAGAIN) {
    say_left(p, "the new file is left as", p.temp);
  } else if (what_holds(p, p.temp) == Holds::other) {
    say_left(p, "another program's file is left as", p.temp);
  }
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
  sigprocmask(SIG_BLOCK, &replacement->signals, nullptr);
  if (error == 0) error = put_in_place(p);
  if (error != 0) remove_temp(p);
  forget_pending_file();
  sigprocmask(SIG_SETMASK, &replacement->old_mask, nullptr);
  if (p.left[0] != '\0') {
    note_output_left(p.left);
    if (error == 0) error = EIO;
  }
  if (error != 0) return error;

  // Make the rename itself durable. The folder is held for looking names up
  // only; its "." opens it for the sync. The file is already in place, so a
  // folder that cannot be synced is no reason to report a failure.
  Fd synced(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.fd >= 0) fsync(synced.fd);
  return 0;
}

}  // namespace posix
