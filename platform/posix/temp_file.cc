// The temporary file of a replace: made in the output's folder under a name
// that another user cannot foretell, readable and writable by its owner
// alone, and removed by a signal guard if the process is ended before it is
// in place.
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

#include "platform/output.h"
#include "platform/posix/internal.h"
#include "platform/posix/replace.h"
#include "platform/temp_name.h"

namespace posix {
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
// The file's device and inode tell it from another program's file put
// under its name since.
int pending_folder = -1;
char pending_name[kTempNameLength + 1];
dev_t pending_device;
ino_t pending_inode;
volatile sig_atomic_t pending = 0;

extern "C" void remove_pending_file(int signal_number) {
  struct stat info;
  if (pending &&
      fstatat(pending_folder, pending_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      info.st_dev == pending_device && info.st_ino == pending_inode) {
    unlinkat(pending_folder, pending_name, 0);
  }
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

}  // namespace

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

namespace {

// Looks at `name` without following it; EINTR is retried. Returns 0, or
// the look's error (ENOENT for nothing there).
int look_at(int folder, const char* name, struct stat* info) {
  int result;
  do {
    result = fstatat(folder, name, info, AT_SYMLINK_NOFOLLOW);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// A file of the kind that the save's creation makes: regular, empty, this
// user's, with one link and no rights but its owner's (0600, or 0700 on a
// filesystem that gives its files the execute bit, as FAT does). No other
// user can make one; no look can tell one of them from another.
bool as_created(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size == 0 &&
         info.st_uid == geteuid() && info.st_nlink == 1 &&
         (info.st_mode & 07777 & ~S_IRWXU) == 0;
}

// Notes what is left at `name` for the line: `words` before the name, or
// after it when the look failed.
void note_left(const char* words, const char* name, const char* after = "") {
  char left[96];
  std::snprintf(left, sizeof left, "%s%s%s", words, name, after);
  note_output_left(left);
}

// A creation of `name` that reported `error` may have made the file all the
// same (a network filesystem's retry). The name is looked at: nothing
// there, or a file of another kind than the creation makes after EEXIST
// (the name was taken), lets another name be tried (true). A file of its
// kind after another error is the creation's, and removed if the name
// still holds it. Any file left, or a look that fails, is noted for the
// line and the save fails (false); so after EEXIST with a file of that
// kind, which the save cannot tell from its own and so does not remove.
bool may_try_again(int folder, const char* name, int error) {
  struct stat info;
  const int looked = look_at(folder, name, &info);
  if (looked == ENOENT) return error == EEXIST || error == EINTR;
  if (looked != 0) {
    note_left("what is at ", name, " cannot be looked at");
    return false;
  }
  if (error == EEXIST && !as_created(info)) return true;
  if (error == EEXIST || !as_created(info)) {
    note_left("a file that may be the save's own is left as ", name);
    return false;
  }
  unlinkat(folder, name, 0);
  struct stat again;
  const int after = look_at(folder, name, &again);
  if (after == ENOENT) return error == EINTR;
  if (after != 0) {
    note_left("what is at ", name, " cannot be looked at");
  } else if (same_object(info, again)) {
    note_left("the new file is left as ", name);
  } else {
    note_left("a file that may be the save's own is left as ", name);
  }
  return false;
}

// Creates the temporary file in `folder` with permission bits `mode`, and
// leaves its name in `name`. Returns the descriptor, or -1 with errno.
int create_temp(int folder, char* name, mode_t mode) {
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    make_temp_name(random_bits(), name);
    const int fd =
        openat(folder, name,
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    const int error = errno;
    if (!may_try_again(folder, name, error)) {
      errno = error;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

void forget_pending_file() { pending = 0; }

// Starts replacing the output: a new file in its folder, readable and
// writable by its owner alone, which the bytes are then written to. On a
// signal that ends the process, the temporary file is removed. Returns 0 or
// the error. On failure nothing is left but a file that the save cannot
// tell for its own (made by a creation that reported a failure) or that it
// made and cannot look at: that one stays, named for platform_output_left.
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
  int looked;
  do {
    looked = fstat(file.fd, &replacement->made);
  } while (looked != 0 && errno == EINTR);
  if (looked != 0) {
    // Without its device and inode the file cannot be told from another
    // put under its name since: it is not removed, and the message says
    // where it is.
    const int error = errno;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    note_left("the new file is left as ", temp);
    return error;
  }
  pending_folder = folder;
  std::memcpy(pending_name, temp, sizeof replacement->temp);
  pending_device = replacement->made.st_dev;
  pending_inode = replacement->made.st_ino;
  pending = 1;
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  replacement->file = std::move(file);
  return 0;
}

}  // namespace posix
