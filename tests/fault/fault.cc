// A fault library, preloaded (LD_PRELOAD) into a dynamically linked build
// of the tool: it wraps the C library's calls that a save makes and, as its
// environment says, fails one of them, makes it act and then report an
// error, pauses before it, or kills the process there.
//
//   RECOLOR_FAULTS      faults, separated by ';' or white space, each
//                       NAMES[:when=N[+]][:ACTION]...: NAMES are call names
//                       separated by ','; when=N takes the Nth of those
//                       calls counted together (N+ that one and every later
//                       one; without when=, every one). Actions:
//                         error=E   the call is not made, it fails with E
//                                   (a name such as EIO, or a number)
//                         after=E   the call is made, and then reports E
//                                   (a call that failed by itself keeps its
//                                   own error)
//                         nothing   the call is not made, it returns 0
//                         pause     before the call, waits for the test
//                                   (RECOLOR_FAULT_PAUSE)
//                         sleep=MS  before the call, sleeps MS milliseconds
//                         signal=S  before the call, raises the signal S
//                                   (KILL, TERM, INT, HUP or a number)
//                       Two faults that take one call both pause, sleep and
//                       signal; the first that fails or skips it decides.
//   RECOLOR_FAULT_LOG   a file that gets one line for every wrapped call:
//                       "NAME N RESULT ERROR" (N counts the calls of NAME;
//                       ERROR is the errno name after a failure, else "-").
//                       It is made when the library loads, so that its being
//                       there shows that the library was loaded.
//   RECOLOR_FAULT_PAUSE a file: at a pause the library writes "NAME N" to
//                       it (whole, through a rename) and waits until the
//                       test removes it (for 60 seconds at most).
//
// The names: open openat fstat fstatat stat lstat statx read write pwrite
// lseek fsync fdatasync ftruncate fallocate fchmod fchown faccessat
// readlinkat rename renameat renameat2 link linkat unlink unlinkat close
// fgetxattr fsetxattr flistxattr fremovexattr getxattr io_uring_setup
// io_uring_enter (those two through syscall()). The 64-bit names of the C
// library (open64, fstatat64...) count as their plain ones. Calls that the
// C library makes inside itself (those of printf, of the dynamic loader)
// are not wrapped, nor are the writes that an io_uring makes in the kernel.
// A fault that cannot be read ends the process with status 125 before the
// tool starts.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char* const kNames[] = {
    "open",           "openat",        "fstat",        "fstatat",
    "stat",           "lstat",         "statx",        "read",
    "write",          "pwrite",        "lseek",        "fsync",
    "fdatasync",      "ftruncate",     "fallocate",    "fchmod",
    "fchown",         "faccessat",     "readlinkat",   "rename",
    "renameat",       "renameat2",     "link",         "linkat",
    "unlink",         "unlinkat",      "close",        "fgetxattr",
    "fsetxattr",      "flistxattr",    "fremovexattr", "getxattr",
    "io_uring_setup", "io_uring_enter"};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

const struct {
  const char* name;
  int number;
} kErrors[] = {
    {"EPERM", EPERM},
    {"ENOENT", ENOENT},
    {"EINTR", EINTR},
    {"EIO", EIO},
    {"EBADF", EBADF},
    {"EAGAIN", EAGAIN},
    {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},
    {"EBUSY", EBUSY},
    {"EEXIST", EEXIST},
    {"EXDEV", EXDEV},
    {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR},
    {"EINVAL", EINVAL},
    {"EFBIG", EFBIG},
    {"ENOSPC", ENOSPC},
    {"EROFS", EROFS},
    {"EMLINK", EMLINK},
    {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOSYS", ENOSYS},
    {"ENOTEMPTY", ENOTEMPTY},
    {"ENODATA", ENODATA},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"ETIMEDOUT", ETIMEDOUT},
    {"ESTALE", ESTALE},
    {"EDQUOT", EDQUOT},
    {"ENOTCONN", ENOTCONN},
};

enum class Action { none, error, after, nothing };

struct Fault {
  bool takes[kNameCount] = {};
  long when = 1;
  bool from_then_on = true;
  long count = 0;
  Action action = Action::none;
  int error = 0;
  bool pause = false;
  long sleep_ms = 0;
  int signal = 0;
};

constexpr int kMaxFaults = 16;
Fault faults[kMaxFaults];
int fault_count = 0;
long calls[kNameCount] = {};
int log_fd = -1;
const char* pause_file = nullptr;

// The C library's own function `name`, which the wrapper calls.
void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

int index_of(const char* name, size_t length) {
  for (int at = 0; at < kNameCount; ++at) {
    if (std::strlen(kNames[at]) == length &&
        std::strncmp(kNames[at], name, length) == 0) {
      return at;
    }
  }
  return -1;
}

const char* error_name(int error) {
  for (const auto& e : kErrors) {
    if (e.number == error) return e.name;
  }
  return "E?";
}

[[noreturn]] void refuse(const char* what, const char* fault) {
  std::fprintf(stderr, "fault library: %s: %s\n", what, fault);
  _exit(125);
}

// `text` as a positive number; ends the process with `what` when it is
// none.
int positive_number(const char* text, const char* what, const char* fault) {
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || number <= 0) refuse(what, fault);
  return static_cast<int>(number);
}

int error_number(const char* text, const char* fault) {
  for (const auto& e : kErrors) {
    if (std::strcmp(e.name, text) == 0) return e.number;
  }
  return positive_number(text, "unknown error", fault);
}

int signal_number(const char* text, const char* fault) {
  const struct {
    const char* name;
    int number;
  } names[] = {{"KILL", SIGKILL}, {"TERM", SIGTERM}, {"INT", SIGINT},
               {"HUP", SIGHUP},   {"USR1", SIGUSR1}, {"ALRM", SIGALRM}};
  for (const auto& s : names) {
    if (std::strcmp(s.name, text) == 0) return s.number;
  }
  return positive_number(text, "unknown signal", fault);
}

// Reads one fault, NAMES[:PART]..., into `f`; ends the process on a fault
// that cannot be read.
void read_fault(char* text, Fault* f) {
  char whole[256];
  std::snprintf(whole, sizeof whole, "%s", text);
  char* parts = nullptr;
  char* names = strtok_r(text, ":", &parts);
  for (char* name = names; name != nullptr && *name != '\0';) {
    const size_t length = std::strcspn(name, ",");
    const int at = index_of(name, length);
    if (at < 0) refuse("unknown call", whole);
    f->takes[at] = true;
    name += length;
    if (*name == ',') ++name;
  }
  for (char* part = strtok_r(nullptr, ":", &parts); part != nullptr;
       part = strtok_r(nullptr, ":", &parts)) {
    char* value = std::strchr(part, '=');
    if (value != nullptr) *value++ = '\0';
    if (std::strcmp(part, "when") == 0 && value != nullptr) {
      char* end = nullptr;
      f->when = std::strtol(value, &end, 10);
      f->from_then_on = *end == '+';
      if (f->when < 1 || (*end != '\0' && std::strcmp(end, "+") != 0)) {
        refuse("bad when=", whole);
      }
    } else if (std::strcmp(part, "error") == 0 && value != nullptr) {
      f->action = Action::error;
      f->error = error_number(value, whole);
    } else if (std::strcmp(part, "after") == 0 && value != nullptr) {
      f->action = Action::after;
      f->error = error_number(value, whole);
    } else if (std::strcmp(part, "nothing") == 0 && value == nullptr) {
      f->action = Action::nothing;
    } else if (std::strcmp(part, "pause") == 0 && value == nullptr) {
      f->pause = true;
    } else if (std::strcmp(part, "sleep") == 0 && value != nullptr) {
      f->sleep_ms = std::strtol(value, nullptr, 10);
    } else if (std::strcmp(part, "signal") == 0 && value != nullptr) {
      f->signal = signal_number(value, whole);
    } else {
      refuse("unknown part", whole);
    }
  }
}

__attribute__((constructor)) void load() {
  if (const char* log = std::getenv("RECOLOR_FAULT_LOG")) {
    auto open_log =
        reinterpret_cast<int (*)(const char*, int, ...)>(next("open"));
    const int fd =
        open_log(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Out of the way of the descriptors that the tool numbers.
    log_fd = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 900);
    if (fd >= 0) reinterpret_cast<int (*)(int)>(next("close"))(fd);
  }
  pause_file = std::getenv("RECOLOR_FAULT_PAUSE");
  const char* fault_list = std::getenv("RECOLOR_FAULTS");
  if (fault_list == nullptr) return;
  static char text[4096];
  if (std::strlen(fault_list) >= sizeof text)
    refuse("too long", "RECOLOR_FAULTS");
  std::strcpy(text, fault_list);
  char* rest = nullptr;
  for (char* one = strtok_r(text, "; \t\n", &rest); one != nullptr;
       one = strtok_r(nullptr, "; \t\n", &rest)) {
    if (fault_count == kMaxFaults) refuse("too many faults", fault_list);
    read_fault(one, &faults[fault_count++]);
  }
}

void sleep_ms(long ms) {
  timespec wait = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// Says which call it is waiting before, and waits until the test removes
// the file.
void pause_before(const char* name, long n) {
  if (pause_file == nullptr) return;
  auto open_file =
      reinterpret_cast<int (*)(const char*, int, ...)>(next("open"));
  auto write_file =
      reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(next("write"));
  auto close_file = reinterpret_cast<int (*)(int)>(next("close"));
  auto rename_file =
      reinterpret_cast<int (*)(const char*, const char*)>(next("rename"));
  auto look =
      reinterpret_cast<int (*)(const char*, struct stat*)>(next("lstat"));
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%s %ld\n", name, n);
  char part[4096];
  std::snprintf(part, sizeof part, "%s.part", pause_file);
  const int fd =
      open_file(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = write_file(fd, line, length) == length;
  if (close_file(fd) != 0 || !written || rename_file(part, pause_file) != 0) {
    return;
  }
  struct stat info;
  for (int waited = 0; waited < 60000 && look(pause_file, &info) == 0;
       ++waited) {
    sleep_ms(1);
  }
}

// Counts a call of kNames[name] and does what the faults say before it:
// pauses, sleeps, signals. Returns the fault that decides its outcome, or
// null for none.
const Fault* enter(int name) {
  const int saved = errno;
  const long n = ++calls[name];
  const Fault* decides = nullptr;
  for (int at = 0; at < fault_count; ++at) {
    Fault& f = faults[at];
    if (!f.takes[name]) continue;
    const long count = ++f.count;
    if (count != f.when && !(f.from_then_on && count > f.when)) continue;
    if (f.pause) pause_before(kNames[name], n);
    if (f.sleep_ms > 0) sleep_ms(f.sleep_ms);
    if (f.signal != 0) raise(f.signal);
    if (decides == nullptr && f.action != Action::none) decides = &f;
  }
  errno = saved;
  return decides;
}

void log_call(int name, long result, int error) {
  if (log_fd < 0) return;
  char line[96];
  const int length =
      std::snprintf(line, sizeof line, "%s %ld %ld %s\n", kNames[name],
                    calls[name], result, result < 0 ? error_name(error) : "-");
  auto write_log =
      reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(next("write"));
  if (write_log(log_fd, line, length) != length) {
    // The log is the test's own; a short write shows in what it reads.
  }
}

// One wrapped call of kNames[name]: `call` makes the real one.
template <typename Result, typename Call>
Result wrap(int name, Call call) {
  const Fault* f = enter(name);
  Result result;
  int error;
  if (f != nullptr && f->action == Action::error) {
    result = Result(-1);
    error = f->error;
  } else if (f != nullptr && f->action == Action::nothing) {
    result = Result(0);
    error = 0;
  } else {
    result = call();
    error = errno;
    if (f != nullptr && result != Result(-1)) {
      result = Result(-1);
      error = f->error;
    }
  }
  log_call(name, static_cast<long>(result), error);
  errno = error;
  return result;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(next(name));
}

// Names are looked up in kNames once per wrapper.
int named(const char* name) { return index_of(name, std::strlen(name)); }

}  // namespace

// Each wrapper: its name's index, the C library's function, and the call.
#define RECOLOR_WRAP(result_type, name, symbol, params, args)      \
  extern "C" result_type symbol params {                           \
    static const int index = named(#name);                         \
    static const auto call = real<result_type(*) params>(#symbol); \
    return wrap<result_type>(index, [&] { return call args; });    \
  }

#define RECOLOR_WRAP_OPEN(symbol)                                           \
  extern "C" int symbol(const char* path, int flags, ...) {                 \
    mode_t mode = 0;                                                        \
    if (flags & (O_CREAT | O_TMPFILE)) {                                    \
      va_list list;                                                         \
      va_start(list, flags);                                                \
      mode = va_arg(list, mode_t);                                          \
      va_end(list);                                                         \
    }                                                                       \
    static const int at = named("open");                                    \
    static const auto call = real<int (*)(const char*, int, ...)>(#symbol); \
    return wrap<int>(at, [&] { return call(path, flags, mode); });          \
  }
#define RECOLOR_WRAP_OPENAT(symbol)                                     \
  extern "C" int symbol(int dir, const char* path, int flags, ...) {    \
    mode_t mode = 0;                                                    \
    if (flags & (O_CREAT | O_TMPFILE)) {                                \
      va_list list;                                                     \
      va_start(list, flags);                                            \
      mode = va_arg(list, mode_t);                                      \
      va_end(list);                                                     \
    }                                                                   \
    static const int at = named("openat");                              \
    static const auto call =                                            \
        real<int (*)(int, const char*, int, ...)>(#symbol);             \
    return wrap<int>(at, [&] { return call(dir, path, flags, mode); }); \
  }

RECOLOR_WRAP_OPEN(open)
RECOLOR_WRAP_OPEN(open64)
RECOLOR_WRAP_OPENAT(openat)
RECOLOR_WRAP_OPENAT(openat64)
RECOLOR_WRAP(int, fstat, fstat, (int fd, struct stat* info), (fd, info))
RECOLOR_WRAP(int, fstat, fstat64, (int fd, struct stat64* info), (fd, info))
RECOLOR_WRAP(int, fstatat, fstatat,
             (int dir, const char* path, struct stat* info, int flags),
             (dir, path, info, flags))
RECOLOR_WRAP(int, fstatat, fstatat64,
             (int dir, const char* path, struct stat64* info, int flags),
             (dir, path, info, flags))
RECOLOR_WRAP(int, stat, stat, (const char* path, struct stat* info),
             (path, info))
RECOLOR_WRAP(int, stat, stat64, (const char* path, struct stat64* info),
             (path, info))
RECOLOR_WRAP(int, lstat, lstat, (const char* path, struct stat* info),
             (path, info))
RECOLOR_WRAP(int, lstat, lstat64, (const char* path, struct stat64* info),
             (path, info))
RECOLOR_WRAP(int, statx, statx,
             (int dir, const char* path, int flags, unsigned mask,
              struct statx* info),
             (dir, path, flags, mask, info))
RECOLOR_WRAP(ssize_t, read, read, (int fd, void* buffer, size_t size),
             (fd, buffer, size))
RECOLOR_WRAP(ssize_t, write, write, (int fd, const void* buffer, size_t size),
             (fd, buffer, size))
RECOLOR_WRAP(ssize_t, pwrite, pwrite,
             (int fd, const void* buffer, size_t size, off_t at),
             (fd, buffer, size, at))
RECOLOR_WRAP(ssize_t, pwrite, pwrite64,
             (int fd, const void* buffer, size_t size, off64_t at),
             (fd, buffer, size, at))
RECOLOR_WRAP(off_t, lseek, lseek, (int fd, off_t at, int whence),
             (fd, at, whence))
RECOLOR_WRAP(off64_t, lseek, lseek64, (int fd, off64_t at, int whence),
             (fd, at, whence))
RECOLOR_WRAP(int, fsync, fsync, (int fd), (fd))
RECOLOR_WRAP(int, fdatasync, fdatasync, (int fd), (fd))
RECOLOR_WRAP(int, ftruncate, ftruncate, (int fd, off_t size), (fd, size))
RECOLOR_WRAP(int, ftruncate, ftruncate64, (int fd, off64_t size), (fd, size))
RECOLOR_WRAP(int, fallocate, fallocate,
             (int fd, int mode, off_t at, off_t size), (fd, mode, at, size))
RECOLOR_WRAP(int, fallocate, fallocate64,
             (int fd, int mode, off64_t at, off64_t size), (fd, mode, at, size))
RECOLOR_WRAP(int, fchmod, fchmod, (int fd, mode_t mode), (fd, mode))
RECOLOR_WRAP(int, fchown, fchown, (int fd, uid_t user, gid_t group),
             (fd, user, group))
RECOLOR_WRAP(int, faccessat, faccessat,
             (int dir, const char* path, int mode, int flags),
             (dir, path, mode, flags))
RECOLOR_WRAP(ssize_t, readlinkat, readlinkat,
             (int dir, const char* path, char* buffer, size_t size),
             (dir, path, buffer, size))
RECOLOR_WRAP(int, rename, rename, (const char* from, const char* to),
             (from, to))
RECOLOR_WRAP(int, renameat, renameat,
             (int from_dir, const char* from, int to_dir, const char* to),
             (from_dir, from, to_dir, to))
RECOLOR_WRAP(int, renameat2, renameat2,
             (int from_dir, const char* from, int to_dir, const char* to,
              unsigned flags),
             (from_dir, from, to_dir, to, flags))
RECOLOR_WRAP(int, link, link, (const char* from, const char* to), (from, to))
RECOLOR_WRAP(int, linkat, linkat,
             (int from_dir, const char* from, int to_dir, const char* to,
              int flags),
             (from_dir, from, to_dir, to, flags))
RECOLOR_WRAP(int, unlink, unlink, (const char* path), (path))
RECOLOR_WRAP(int, unlinkat, unlinkat, (int dir, const char* path, int flags),
             (dir, path, flags))
RECOLOR_WRAP(int, close, close, (int fd), (fd))
RECOLOR_WRAP(ssize_t, fgetxattr, fgetxattr,
             (int fd, const char* name, void* value, size_t size),
             (fd, name, value, size))
RECOLOR_WRAP(int, fsetxattr, fsetxattr,
             (int fd, const char* name, const void* value, size_t size,
              int flags),
             (fd, name, value, size, flags))
RECOLOR_WRAP(ssize_t, flistxattr, flistxattr, (int fd, char* list, size_t size),
             (fd, list, size))
RECOLOR_WRAP(int, fremovexattr, fremovexattr, (int fd, const char* name),
             (fd, name))
RECOLOR_WRAP(ssize_t, getxattr, getxattr,
             (const char* path, const char* name, void* value, size_t size),
             (path, name, value, size))

// The io_uring calls, which the tool makes through syscall(); every other
// number goes straight through.
extern "C" long syscall(long number, ...) {
  va_list list;
  va_start(list, number);
  long args[6];
  for (long& arg : args) arg = va_arg(list, long);
  va_end(list);
  static const auto call = real<long (*)(long, ...)>("syscall");
  const auto pass = [&] {
    return call(number, args[0], args[1], args[2], args[3], args[4], args[5]);
  };
#ifdef SYS_io_uring_setup
  static const int setup = named("io_uring_setup");
  static const int submit = named("io_uring_enter");
  if (number == SYS_io_uring_setup) return wrap<long>(setup, pass);
  if (number == SYS_io_uring_enter) return wrap<long>(submit, pass);
#endif
  return pass();
}
