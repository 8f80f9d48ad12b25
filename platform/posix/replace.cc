// Replacing a file: a temporary file in its folder, a signal guard that
// removes it if the process is ended meanwhile, and putting it in place of
// the final name, by swapping the two names in one step where the system
// can, else by renaming it over, else, where the filesystem will not rename
// over a name, by moving the old file aside first; a new name by a rename
// that cannot replace, a link, or a checked rename. No call's report is
// taken on trust: what the names hold afterwards tells what it did.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/config.h"
#if RECOLOR_HAVE_SYS_RANDOM_H
#include <sys/random.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/posix/internal.h"
#include "platform/temp_name.h"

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

// The asynchronous signals whose default action ends the process. SIGPIPE
// and SIGXFSZ are not among them: they are ignored from the start.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
        SIGVTALRM, SIGPROF}) {
    sigaddset(&set, signal_number);
  }
#if RECOLOR_HAVE_SIGPOLL
  sigaddset(&set, SIGPOLL);
#endif
#if RECOLOR_HAVE_SIGPWR
  sigaddset(&set, SIGPWR);
#endif
#if RECOLOR_HAVE_SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
#if RECOLOR_HAVE_SIGLOST
  sigaddset(&set, SIGLOST);
#endif
#if RECOLOR_HAVE_SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX;
       ++signal_number) {
    sigaddset(&set, signal_number);
  }
#endif
  return set;
}

// The temporary file being written, for the signal handler: the descriptor
// of its folder and its name. They are set and cleared only while the
// signals are blocked.
int pending_folder = -1;
char pending_name[kTempNameLength + 1];
volatile sig_atomic_t pending = 0;

extern "C" void remove_pending_file(int signal_number) {
  if (pending) unlinkat(pending_folder, pending_name, 0);
  // Ends the process as the signal would have: the raised signal is blocked
  // while this runs, and takes effect with its default action on return.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

// Removes the temporary file on any of `signals`, except those the caller
// ignores, which stay ignored. The caller blocks `signals` meanwhile, so the
// handler can be put in and the old action read in one call, and an ignored
// signal's action put back before any of them can arrive: one system call
// per signal rather than two, some forty fewer on every save.
void install_removal(const sigset_t& signals) {
  struct sigaction action = {};
  action.sa_handler = remove_pending_file;
  sigfillset(&action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&signals, signal_number) != 1) continue;
    struct sigaction old_action;
    if (sigaction(signal_number, &action, &old_action) == 0 &&
        old_action.sa_handler == SIG_IGN) {
      sigaction(signal_number, &old_action, nullptr);
    }
  }
}

#if !RECOLOR_HAVE_ARC4RANDOM_BUF
// Reads `*bits` from the system's random device. Returns false where there
// is none or it cannot be read.
bool read_random_device(uint64_t* bits) {
  Fd device(open("/dev/urandom", O_RDONLY | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  if (device.fd < 0 || fstat(device.fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
    return false;
  }
  ssize_t got;
  do {
    got = read(device.fd, bits, sizeof *bits);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof *bits);
}
#endif

// Bits for a temporary file's name that another user cannot foretell: from
// getentropy, else from the C library's generator (which cannot fail), else
// from the system's random device.
uint64_t random_bits() {
  uint64_t bits = 0;
#if RECOLOR_HAVE_GETENTROPY
  if (getentropy(&bits, sizeof bits) == 0) return bits;
#endif
#if RECOLOR_HAVE_ARC4RANDOM_BUF
  arc4random_buf(&bits, sizeof bits);
  return bits;
#else
  if (read_random_device(&bits)) return bits;
  // Only less random: creating the file with O_EXCL keeps it safe.
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_sec) << 32) ^
         static_cast<uint64_t>(now.tv_nsec) ^
         (static_cast<uint64_t>(getpid()) << 16);
#endif
}

// Creates the temporary file in `folder` with permission bits `mode`, and
// leaves its name in `name`. Returns the descriptor, or -1 with errno.
int create_temp(int folder, char* name, mode_t mode) {
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    make_temp_name(random_bits(), name);
    const int fd =
        openat(folder, name,
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || (errno != EEXIST && errno != EINTR)) return fd;
  }
  errno = EEXIST;
  return -1;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A rename with a flag (swap, no replace) that the system does not have
// (ENOSYS), or that the filesystem refuses (EINVAL, EOPNOTSUPP).
bool rename_flag_refused(int error) {
  return error == EINVAL || unsupported(error);
}

// What a name of the folder holds, looked at after a call that should have
// changed it: a filesystem may report success for a call that did something
// else (an exchange that acted as a plain rename) or nothing at all.
enum class Holds { nothing, made, replaced, other };

Holds what_holds(int folder, const char* name, const Replacement& replacement,
                 const Output& out) {
  struct stat info;
  if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Holds::nothing : Holds::other;
  }
  if (same_object(info, replacement.made)) return Holds::made;
  if (out.exists && same_object(info, out.entry.info)) return Holds::replaced;
  return Holds::other;
}

// Renames `from` to `to` in `folder` where `to` is free, without replacing
// what may appear there meanwhile, where the system and the filesystem can
// refuse that; elsewhere by a plain rename. Returns 0 or the error.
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

// Gives the temporary file the new name `name` without replacing a file
// that appeared under it meanwhile, as a second link that the kernel makes
// only where the name is free, then removes the temporary name. Returns 0,
// an error number (EEXIST for a name taken), or -1 where the filesystem
// makes no links (FAT) or the link did not appear. `*temp_holds_ours` as
// for put_in_place.
int link_into_place(const Output& out, const Replacement& replacement,
                    bool* temp_holds_ours) {
  const int folder = out.folder.fd;
  const char* temp = replacement.temp;
  const char* name = out.name.c_str();
  if (linkat(folder, temp, folder, name, 0) != 0) {
    if (errno == EPERM || errno == EXDEV || unsupported(errno)) return -1;
    return errno;
  }
  switch (what_holds(folder, name, replacement, out)) {
    case Holds::made:
      break;
    case Holds::nothing:
      return -1;  // reported, but not made
    default:
      return EEXIST;
  }
  // The new file is in place under both names. A temporary name that
  // cannot be removed would stay: the new name goes instead, and the save
  // fails as if it had never been made. Should even that fail, the new
  // file is there, and the save has succeeded.
  int error;
  do {
    error = unlinkat(folder, temp, 0) == 0 ? 0 : errno;
  } while (error == EINTR);
  if (error == 0) {
    *temp_holds_ours = false;
    return 0;
  }
  if (what_holds(folder, name, replacement, out) == Holds::made &&
      unlinkat(folder, name, 0) == 0) {
    return error;
  }
  return 0;
}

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

// Swaps the temporary file with the file at the final name, and looks at
// what came out: the file decided on, as it was copied, which is then
// removed, or another program's file or a changed one, which is swapped
// back. Returns 0, an error number, or -1 to go on by a plain rename: where
// the filesystem cannot swap names, or reported a swap that it did not
// make. `*temp_holds_ours` tells whether the temporary name still holds the
// new file, for the caller to remove.
int swap_into_place(const Output& out, const Replacement& replacement,
                    bool* temp_holds_ours) {
  const int folder = out.folder.fd;
  const char* temp = replacement.temp;
  const char* name = out.name.c_str();
  if (!swap_names(folder, temp, name)) {
    if (errno == ENOENT) return EAGAIN;  // the name went away
    if (rename_flag_refused(errno)) return -1;
    return errno;
  }
  const Holds at_name = what_holds(folder, name, replacement, out);
  const Holds at_temp = what_holds(folder, temp, replacement, out);
  if (at_name == Holds::replaced && at_temp == Holds::made) return -1;
  if (at_name == Holds::made && at_temp == Holds::nothing) {
    // A plain rename (exFAT through FUSE 3): the new file is in place, as a
    // checked rename would have put it.
    *temp_holds_ours = false;
    return 0;
  }
  if (at_name == Holds::made && at_temp == Holds::made) {
    // Both names for the new file (a link rather than a swap): it is in
    // place, and the old file, checked just before, is gone as a rename
    // over it would have left it.
    *temp_holds_ours = false;
    unlinkat(folder, temp, 0);
    return 0;
  }
  if (at_name == Holds::nothing && at_temp == Holds::replaced) {
    // The old file moved and the new one lost: the old one goes back, so
    // that the failure leaves the name as it was.
    rename_to_free_name(folder, temp, name);
    *temp_holds_ours = false;
    return EAGAIN;
  }
  if (at_name != Holds::made) {
    // The name changed in a way that no swap explains: what is there stays.
    *temp_holds_ours = at_temp == Holds::made;
    return EAGAIN;
  }
  if (at_temp == Holds::replaced &&
      still_as_copied(folder, temp, out.entry.info, replacement.carried) == 0) {
    *temp_holds_ours = false;
    unlinkat(folder, temp, 0);
    return 0;
  }
  // Another program's file came out, or the file decided on with another
  // mode, owner or access list than it was given: it goes back to its name.
  // Should even that fail, the new file is in place and the file that came
  // out stays under the temporary name.
  if (!swap_names(folder, temp, name)) {
    *temp_holds_ours = false;
    return 0;
  }
  *temp_holds_ours = true;
  return EAGAIN;
}

// Replaces the file at the final name on a filesystem that will not rename
// over a name: the old file is moved aside under a temporary name of its
// own, the new one takes the name, and the old one is removed. If the new
// one cannot take the name, the old one goes back. Between the steps both
// files are there, each under a name of its own, never neither. Returns 0
// or the error; `*temp_holds_ours` as for put_in_place.
int move_aside_into_place(const Output& out, const Replacement& replacement,
                          bool* temp_holds_ours) {
  const int folder = out.folder.fd;
  const char* temp = replacement.temp;
  const char* name = out.name.c_str();
  int error =
      still_as_copied(folder, name, out.entry.info, replacement.carried);
  if (error != 0) return error;
  char aside[kTempNameLength + 1];
  error = EEXIST;
  for (int attempt = 0; attempt < kTempNameTries && error == EEXIST;
       ++attempt) {
    make_temp_name(random_bits(), aside);
    error = rename_to_free_name(folder, name, aside);
  }
  if (error != 0) return error == ENOENT ? EAGAIN : error;
  const Holds moved = what_holds(folder, aside, replacement, out);
  if (moved == Holds::nothing) return EEXIST;  // reported, but not moved
  if (moved != Holds::replaced || still_as_copied(folder, aside, out.entry.info,
                                                  replacement.carried) != 0) {
    // Another program's file, or one changed meanwhile: it goes back.
    // Where the name was taken again meanwhile, it stays aside.
    rename_to_free_name(folder, aside, name);
    return EAGAIN;
  }
  error = rename_to_free_name(folder, temp, name);
  if (error == 0 && what_holds(folder, name, replacement, out) == Holds::made) {
    *temp_holds_ours = false;
    unlinkat(folder, aside, 0);
    return 0;
  }
  // The new file did not take the name: the old one goes back. A name
  // taken meanwhile is another program's, which stays; the old file then
  // stays under its temporary name.
  if (error == 0) error = EEXIST;
  const bool back = rename_to_free_name(folder, aside, name) == 0;
  *temp_holds_ours = what_holds(folder, temp, replacement, out) == Holds::made;
  return error == EEXIST || !back ? EAGAIN : error;
}

// Renames the temporary file over the final name, which is looked at again
// just before: another program's change is refused (EAGAIN), though a
// change in the instant between that look and the rename is not seen.
// Where the filesystem will not rename over a name, the old file is moved
// aside first. Returns 0 or the error; `*temp_holds_ours` as for
// put_in_place.
int rename_over(const Output& out, const Replacement& replacement,
                bool* temp_holds_ours) {
  const int folder = out.folder.fd;
  const char* temp = replacement.temp;
  const char* name = out.name.c_str();
  const int error =
      still_as_copied(folder, name, out.entry.info, replacement.carried);
  if (error != 0) return error;
  if (renameat(folder, temp, folder, name) != 0) {
    if (errno == EEXIST) {
      return move_aside_into_place(out, replacement, temp_holds_ours);
    }
    return errno;
  }
  const Holds at_name = what_holds(folder, name, replacement, out);
  const Holds at_temp = what_holds(folder, temp, replacement, out);
  if (at_name == Holds::made) {
    *temp_holds_ours = at_temp == Holds::made;  // both: a link, then
    if (*temp_holds_ours && unlinkat(folder, temp, 0) == 0) {
      *temp_holds_ours = false;
    }
    return 0;
  }
  if (at_name == Holds::replaced && at_temp == Holds::made) {
    // Reported, but not done: the filesystem will not replace the name.
    return move_aside_into_place(out, replacement, temp_holds_ours);
  }
  *temp_holds_ours = at_temp == Holds::made;
  return EAGAIN;
}

// Gives the temporary file a new name, refusing a file that appeared under
// it meanwhile (EEXIST): by a rename that cannot replace, else a link, else
// a rename checked just before.
int place_new(const Output& out, const Replacement& replacement,
              bool* temp_holds_ours) {
  const int folder = out.folder.fd;
  const char* temp = replacement.temp;
  const char* name = out.name.c_str();
#if RECOLOR_HAVE_RENAMEAT2 || RECOLOR_HAVE_RENAMEATX_NP
#if RECOLOR_HAVE_RENAMEAT2
  const bool renamed =
      renameat2(folder, temp, folder, name, RENAME_NOREPLACE) == 0;
#else
  const bool renamed =
      renameatx_np(folder, temp, folder, name, RENAME_EXCL) == 0;
#endif
  if (!renamed && !rename_flag_refused(errno)) return errno;
  if (renamed) {
    const Holds at_name = what_holds(folder, name, replacement, out);
    const Holds at_temp = what_holds(folder, temp, replacement, out);
    if (at_name == Holds::made) {
      *temp_holds_ours = at_temp == Holds::made;
      if (*temp_holds_ours && unlinkat(folder, temp, 0) == 0) {
        *temp_holds_ours = false;
      }
      return 0;
    }
    *temp_holds_ours = at_temp == Holds::made;
    if (at_name != Holds::nothing || !*temp_holds_ours) return EEXIST;
    // Reported, but not done: on by the next way.
  }
#endif
  const int linked = link_into_place(out, replacement, temp_holds_ours);
  if (linked >= 0) return linked;
  struct stat now;
  if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  if (renameat(folder, temp, folder, name) != 0) return errno;
  switch (what_holds(folder, name, replacement, out)) {
    case Holds::made:
      if (what_holds(folder, temp, replacement, out) != Holds::made ||
          unlinkat(folder, temp, 0) == 0) {
        *temp_holds_ours = false;
      }
      return 0;
    case Holds::nothing:
      return EIO;  // reported, but not done
    default:
      *temp_holds_ours =
          what_holds(folder, temp, replacement, out) == Holds::made;
      return EEXIST;
  }
}

// Puts the temporary file in place of the final name, provided that the
// name still holds what was decided on: the same file, as it was copied, or
// nothing for a new name. Another user who changed it in the meantime gets
// EAGAIN, or EEXIST for a new name taken, rather than his file replaced or
// his change undone. Where the system can swap two names, the check is made
// on the file that the swap took out, so that no change at any moment is
// lost; elsewhere a change between the last look and the rename would be.
// Every step's report is checked against what the names then hold: the save
// succeeds only with the new file under the name, and fails only with the
// name as it was. `*temp_holds_ours` tells the caller whether there is a
// temporary file to remove.
int put_in_place(const Output& out, const Replacement& replacement,
                 bool* temp_holds_ours) {
  const int folder = out.folder.fd;
  const char* name = out.name.c_str();
  *temp_holds_ours = true;
  if (!out.exists) {
    struct stat now;
    if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return place_new(out, replacement, temp_holds_ours);
  }
  const int error =
      still_as_copied(folder, name, out.entry.info, replacement.carried);
  if (error != 0) return error;
  const int swapped = swap_into_place(out, replacement, temp_holds_ours);
  if (swapped >= 0) return swapped;
  return rename_over(out, replacement, temp_holds_ours);
}

}  // namespace

// Starts replacing the output: a new file in its folder, readable and
// writable by its owner alone, which the bytes are then written to. On a
// signal that ends the process, the temporary file is removed. Returns 0 or
// the error; on failure nothing is left.
int start_replace(const Output& out, Replacement* replacement) {
  const int folder = out.folder.fd;
  char* temp = replacement->temp;
  const sigset_t& signals = replacement->signals;
  sigset_t& old_mask = replacement->old_mask;
  // The handlers go in, and the file is made and recorded for them, with
  // the signals blocked: there is no moment at which it exists unrecorded.
  // Its mode 0600 also narrows what it takes from a folder's default access
  // list to its owner: the entries of the list's other users count for
  // nothing until the file gets its permissions, once its bytes are there.
  replacement->signals = ending_signals();
  sigprocmask(SIG_BLOCK, &signals, &old_mask);
  install_removal(signals);
  Fd file(create_temp(folder, temp, 0600));
  if (file.fd < 0) {
    const int error = errno;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    return error;
  }
  pending_folder = folder;
  std::memcpy(pending_name, temp, sizeof replacement->temp);
  pending = 1;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  replacement->file = std::move(file);
  if (fstat(replacement->file.fd, &replacement->made) != 0) {
    return end_replace(out, replacement, errno);
  }
  return 0;
}

// Ends a replace. With `error` 0 (the bytes are all written) the file is
// synced, given its permissions, and put in place of the final name;
// otherwise, and when that fails, the temporary file is removed and the
// final name is left as it was. Returns 0 or the error.
int end_replace(const Output& out, Replacement* replacement, int error) {
  const int folder = out.folder.fd;
  const char* temp = replacement->temp;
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

  sigprocmask(SIG_BLOCK, &replacement->signals, nullptr);
  bool temp_left = true;
  if (error == 0) error = put_in_place(out, *replacement, &temp_left);
  if (error != 0 && temp_left) unlinkat(folder, temp, 0);
  pending = 0;
  sigprocmask(SIG_SETMASK, &replacement->old_mask, nullptr);
  if (error != 0) return error;

  // Make the rename itself durable. The folder is held for looking names up
  // only; its "." opens it for the sync. The file is already in place, so a
  // folder that cannot be synced is no reason to report a failure.
  Fd synced(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.fd >= 0) fsync(synced.fd);
  return 0;
}

}  // namespace posix
