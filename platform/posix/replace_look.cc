// The looks of a replace: what a name holds, told by device and inode, and
// what a call that moves or removes a name did, told by looking at the
// names it touched after it, whether it reported success or failure. A
// call that reported a failure but acted (a network filesystem's retry,
// answered ENOENT after the first try was done) is a done call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/config.h"
#include "platform/posix/replace.h"

namespace posix {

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

Moved what_moved(Placing& p, const char* from, const char* to, Holds moved,
                 int reported) {
  const Holds at_from = what_holds(p, from);
  const Holds at_to = what_holds(p, to);
  if (at_to == moved) return at_from == moved ? Moved::both : Moved::done;
  if (at_from == moved) return Moved::not_done;
  if (at_from == Holds::unknown || at_to == Holds::unknown) {
    return reported == 0 ? Moved::done : Moved::not_done;
  }
  return Moved::lost;
}

int remove_if_holds(Placing& p, const char* name, Holds expected) {
  const Holds before = what_holds(p, name);
  if (before == Holds::unknown) return p.look_error;
  if (before != expected) return EAGAIN;
  int reported;
  do {
    reported = unlinkat(p.folder, name, 0) == 0 ? 0 : errno;
  } while (reported == EINTR);
  const Holds after = what_holds(p, name);
  // A look that cannot tell leaves the removal's report.
  if (after == expected || (after == Holds::unknown && reported != 0)) {
    return reported != 0 ? reported : EIO;  // reported, but not done
  }
  if (expected == Holds::replaced) p.old_removed = true;
  return 0;
}

int confirm_renamed(Placing& p, const char* to, int reported) {
  switch (what_moved(p, p.temp, to, Holds::made, reported)) {
    case Moved::done:
      return 0;
    case Moved::not_done:
      return kNextWay;
    case Moved::lost:
      // Another program's file in its place: one put under the temporary
      // name in the instant before the call, or at `to` just after it.
      return what_holds(p, to) == Holds::other ? EAGAIN : EIO;
    case Moved::both:
      break;
  }
  // Both names on the new file: a link rather than a rename. The second
  // name goes; if it cannot, the line says so.
  return remove_if_holds(p, p.temp, Holds::made);
}

int rename_to_free_name(Placing& p, const char* from, const char* to,
                        Holds moved) {
#if RECOLOR_HAVE_RENAMEAT2
  if (renameat2(p.folder, from, p.folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (!rename_flag_refused(errno)) return errno;
#elif RECOLOR_HAVE_RENAMEATX_NP
  if (renameatx_np(p.folder, from, p.folder, to, RENAME_EXCL) == 0) return 0;
  if (!rename_flag_refused(errno)) return errno;
#endif
#if RECOLOR_HAVE_RENAMEAT2 || RECOLOR_HAVE_RENAMEATX_NP
  // The refused call may have acted all the same, and another program's
  // file may have taken `from` since: the plain rename moves only `moved`.
  const int refused = errno;
  const Holds now = what_holds(p, from);
  if (now != moved) return now == Holds::unknown ? p.look_error : refused;
#else
  (void)moved;
#endif
  return renameat(p.folder, from, p.folder, to) == 0 ? 0 : errno;
}

bool rename_flag_refused(int error) {
  return error == EINVAL || unsupported(error);
}

}  // namespace posix
