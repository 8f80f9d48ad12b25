# What the system that the build is for has, found once when the build is
# configured, into RECOLOR_HAVE_* variables that bitmap/config.h.in turns
# into the build's configuration header: the error names of the C library on
# every system, and what the POSIX platform files may use. The sources test
# those names and never the system's own macros.
#
# Each probe compiles (and links) a few lines with the project's compiler and
# flags. A feature that the headers offer but the running kernel refuses is
# still handled at run time: every call below has its fall-back in the source.
#
# With RECOLOR_GENERIC_POSIX every feature that only Linux has is left out,
# so that the build uses POSIX.1-2008 and what macOS has: the code that macOS
# and the BSDs run is then built and tested on Linux too.
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)
include(CheckIncludeFileCXX)

# recolor_probe_symbol(NAME SYMBOL HEADERS...): RECOLOR_HAVE_NAME is 1 when
# SYMBOL (a macro, a function or a variable) is declared by the headers.
function(recolor_probe_symbol name symbol)
  check_cxx_symbol_exists(${symbol} "${ARGN}" RECOLOR_PROBE_${name})
  set(RECOLOR_PROBE_${name} ${RECOLOR_PROBE_${name}} PARENT_SCOPE)
endfunction()

# recolor_probe_source(NAME SOURCE): RECOLOR_HAVE_NAME is 1 when SOURCE
# compiles and links.
function(recolor_probe_source name source)
  check_cxx_source_compiles("${source}" RECOLOR_PROBE_${name})
  set(RECOLOR_PROBE_${name} ${RECOLOR_PROBE_${name}} PARENT_SCOPE)
endfunction()

# Error numbers that not every C library names (MinGW-w64 lacks these; the
# last four are Linux's own), for the table of error texts.
set(RECOLOR_ERROR_NAMES EHOSTDOWN ESTALE EDQUOT EUCLEAN EREMOTEIO ENOMEDIUM
                        ENOKEY)
foreach(name ${RECOLOR_ERROR_NAMES})
  recolor_probe_symbol(${name} ${name} errno.h)
  if(RECOLOR_PROBE_${name})
    set(RECOLOR_HAVE_${name} 1)
  else()
    set(RECOLOR_HAVE_${name} 0)
  endif()
endforeach()
if(WIN32)
  return()
endif()

# Folders held for looking names up only: Linux's O_PATH, POSIX's O_SEARCH.
recolor_probe_symbol(O_PATH O_PATH fcntl.h)
recolor_probe_symbol(O_SEARCH O_SEARCH fcntl.h)
# Access decided on an open descriptor (faccessat on "" with AT_EMPTY_PATH).
recolor_probe_symbol(AT_EMPTY_PATH AT_EMPTY_PATH fcntl.h)

# Two names swapped in one step, and a rename that refuses an existing name:
# Linux's renameat2, macOS's renameatx_np.
recolor_probe_source(RENAMEAT2 [[
#include <fcntl.h>
#include <stdio.h>
int main() {
  return renameat2(AT_FDCWD, "a", AT_FDCWD, "b", RENAME_EXCHANGE) +
         renameat2(AT_FDCWD, "a", AT_FDCWD, "b", RENAME_NOREPLACE);
}
]])
recolor_probe_source(RENAMEATX_NP [[
#include <fcntl.h>
#include <stdio.h>
int main() {
  return renameatx_np(AT_FDCWD, "a", AT_FDCWD, "b", RENAME_SWAP) +
         renameatx_np(AT_FDCWD, "a", AT_FDCWD, "b", RENAME_EXCL);
}
]])

# Writes that bypass the page cache: O_DIRECT (Linux, the BSDs), F_NOCACHE
# (macOS). Durable syncs on macOS: F_FULLFSYNC.
recolor_probe_symbol(O_DIRECT O_DIRECT fcntl.h)
recolor_probe_symbol(F_NOCACHE F_NOCACHE fcntl.h)
recolor_probe_symbol(F_FULLFSYNC F_FULLFSYNC fcntl.h)

# Linux's io_uring, through its system calls (the C library has no wrappers
# for them), with the single mapping of kernel 5.4 and the plain write of
# 5.6, for direct writes into blocks allocated first (fallocate).
recolor_probe_source(IO_URING [[
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/syscall.h>
#include <unistd.h>
int main() {
  io_uring_params params = {};
  params.features = IORING_FEAT_SINGLE_MMAP;
  io_uring_sqe entry = {};
  entry.opcode = IORING_OP_WRITE;
  const long calls[] = {SYS_io_uring_setup, SYS_io_uring_enter};
  const unsigned long offsets[] = {IORING_OFF_SQ_RING, IORING_OFF_SQES};
  const unsigned flags = IORING_ENTER_GETEVENTS | O_DIRECT;
  return static_cast<int>(params.features + entry.opcode + calls[0] +
                          offsets[0] + flags) +
         fallocate(0, 0, 0, 0);
}
]])

# Fresh pages made present with one call.
recolor_probe_symbol(MADV_POPULATE_WRITE MADV_POPULATE_WRITE sys/mman.h)

# The process filesystem (/proc), whose links stand for open files: told
# apart by its filesystem type, and followed by the kernel (O_PATH).
recolor_probe_source(PROC_FILESYSTEM [[
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
int main() {
  struct statfs info;
  return fstatfs(0, &info) == 0 && info.f_type == PROC_SUPER_MAGIC &&
         openat(0, "1", O_PATH | O_CLOEXEC) >= 0;
}
]])

# Extended attributes on a descriptor, in Linux's form (macOS's calls of the
# same names take more arguments), and the access list that Linux keeps in
# one: a replaced file's are given to the new one.
recolor_probe_source(XATTR [[
#include <sys/types.h>
#include <sys/xattr.h>
int main() {
  ssize_t (*get)(int, const char*, void*, size_t) = fgetxattr;
  int (*set)(int, const char*, const void*, size_t, int) = fsetxattr;
  ssize_t (*list)(int, char*, size_t) = flistxattr;
  int (*remove)(int, const char*) = fremovexattr;
  return get(0, "user.a", nullptr, 0) > 0 || set(0, "user.a", "", 0, 0) ||
         list(0, nullptr, 0) > 0 || remove(0, "user.a");
}
]])
# macOS keeps access lists apart from the permission bits, and copies them
# with the C library's calls.
recolor_probe_source(EXTENDED_ACL [[
#include <sys/types.h>
#include <sys/acl.h>
int main() {
  acl_t list = acl_get_fd_np(0, ACL_TYPE_EXTENDED);
  return acl_set_fd_np(1, list, ACL_TYPE_EXTENDED) + acl_free(list);
}
]])

# Random bytes for names: getentropy, declared in <unistd.h> (glibc) or in
# <sys/random.h> (macOS).
check_include_file_cxx(sys/random.h RECOLOR_PROBE_SYS_RANDOM_H)
if(RECOLOR_PROBE_SYS_RANDOM_H)
  recolor_probe_symbol(GETENTROPY getentropy unistd.h sys/random.h)
else()
  recolor_probe_symbol(GETENTROPY getentropy unistd.h)
endif()

# The signals that end a process, beyond those that POSIX names everywhere.
# They are no optional feature: a build catches every one its system has.
foreach(signal SIGPOLL SIGPWR SIGSTKFLT SIGLOST SIGRTMIN)
  recolor_probe_symbol(${signal} ${signal} signal.h)
endforeach()

set(RECOLOR_LINUX_ONLY_FEATURES
    O_PATH AT_EMPTY_PATH RENAMEAT2 O_DIRECT IO_URING MADV_POPULATE_WRITE
    PROC_FILESYSTEM XATTR)
set(RECOLOR_OTHER_FEATURES
    O_SEARCH RENAMEATX_NP F_NOCACHE F_FULLFSYNC EXTENDED_ACL SYS_RANDOM_H
    GETENTROPY
    SIGPOLL SIGPWR SIGSTKFLT SIGLOST SIGRTMIN)
foreach(feature ${RECOLOR_LINUX_ONLY_FEATURES} ${RECOLOR_OTHER_FEATURES})
  if(RECOLOR_PROBE_${feature})
    set(RECOLOR_HAVE_${feature} 1)
  else()
    set(RECOLOR_HAVE_${feature} 0)
  endif()
endforeach()
if(RECOLOR_GENERIC_POSIX)
  foreach(feature ${RECOLOR_LINUX_ONLY_FEATURES})
    set(RECOLOR_HAVE_${feature} 0)
  endforeach()
endif()
