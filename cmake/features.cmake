# What the system that the build is for has, found once when the build is
# configured, into RECOLOR_HAVE_* variables that platform/config.h.in turns
# into the build's configuration header: the size of file offsets, the
# compiler's AVX2 support, the error names of the C library on every system,
# and what the POSIX platform files may use. The sources test those names and
# never the system's own macros.
#
# Each probe compiles (and links) a few lines with the project's compiler and
# flags; none runs a program, so that cross builds (and the web build, whose
# programs would need a JavaScript engine) find the same as native ones. A feature that the headers offer but the running kernel refuses is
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

# 64-bit file offsets on 32-bit POSIX systems (i686, armhf), where off_t is
# otherwise 32 bits and every input of 2 GiB or more fails to open with
# EOVERFLOW rather than getting the tool's own message. Found by compiling a
# static_assert, with and without _FILE_OFFSET_BITS=64.
if(NOT WIN32)
  set(RECOLOR_OFF_T_PROBE [[
#include <sys/types.h>
static_assert(sizeof(off_t) >= 8, "32-bit file offsets");
int main() { return 0; }
]])
  recolor_probe_source(OFF_T_64 "${RECOLOR_OFF_T_PROBE}")
  if(NOT RECOLOR_PROBE_OFF_T_64)
    set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
    recolor_probe_source(OFF_T_64_WITH_FILE_OFFSET_BITS "${RECOLOR_OFF_T_PROBE}")
    unset(CMAKE_REQUIRED_DEFINITIONS)
    if(NOT RECOLOR_PROBE_OFF_T_64_WITH_FILE_OFFSET_BITS)
      message(FATAL_ERROR "off_t has fewer than 8 bytes, also with "
                          "_FILE_OFFSET_BITS=64: files of 2 GiB or more "
                          "cannot be read")
    endif()
    add_compile_definitions(_FILE_OFFSET_BITS=64)
  endif()
endif()

# The pixel passes compiled a second time for AVX2, chosen at run time: where
# the compiler can target AVX2 for single functions (GCC and Clang on x86),
# and the program can ask the processor itself, with the CPUID instruction
# of <cpuid.h> and XGETBV in inline assembly, which need no runtime library
# of the compiler's.
# Not with RECOLOR_PORTABLE, not in the web build, and not on Windows, where
# MinGW-w64's GCC does not align the stack for spilled 32-byte vectors.
set(RECOLOR_HAVE_AVX2 0)
set(RECOLOR_HAVE_GLIBC_CPU_FEATURES 0)
if(NOT RECOLOR_PORTABLE AND NOT WIN32 AND
   NOT CMAKE_SYSTEM_NAME STREQUAL "Emscripten")
  recolor_probe_source(AVX2 [[
#if !defined(__x86_64__) && !defined(__i386__)
#error AVX2 is for x86 processors
#endif
#include <cpuid.h>
#include <immintrin.h>
__attribute__((target("avx2"))) int twice(int value) {
  const __m256i all = _mm256_set1_epi32(value);
  return _mm256_extract_epi32(_mm256_add_epi32(all, all), 0);
}
int main() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0, high = 0;
  __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
  __asm__("xgetbv" : "=a"(eax), "=d"(high) : "c"(0));
  return twice(static_cast<int>(eax + ebx + high));
}
]])
  if(RECOLOR_PROBE_AVX2)
    set(RECOLOR_HAVE_AVX2 1)
    # glibc 2.33 and later tells which processor features it found, from
    # <sys/platform/x86.h>; Clang cannot compile that header as C++ (it uses
    # the C type _Bool).
    recolor_probe_source(GLIBC_CPU_FEATURES [[
#include <sys/platform/x86.h>
int main() { return CPU_FEATURE_ACTIVE(AVX2); }
]])
    if(RECOLOR_PROBE_GLIBC_CPU_FEATURES)
      set(RECOLOR_HAVE_GLIBC_CPU_FEATURES 1)
    endif()
  endif()
endif()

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

# Folders held for looking names up only: Linux's O_PATH, which needs no
# right to the folder, and POSIX's O_SEARCH, else O_EXEC (what FreeBSD gave
# that meaning on a folder before it had O_SEARCH), which need the right to
# search it. musl names O_PATH so too: there they count as O_PATH, the
# feature only Linux has, and not as POSIX's own.
recolor_probe_symbol(O_PATH O_PATH fcntl.h)
foreach(flag O_SEARCH O_EXEC)
  recolor_probe_source(${flag}_NOT_O_PATH "
#include <fcntl.h>
#if defined(O_PATH) && (${flag} & O_PATH)
#error ${flag} is O_PATH by another name
#endif
int main() { return openat(AT_FDCWD, \".\", ${flag} | O_DIRECTORY); }
")
  set(RECOLOR_PROBE_${flag} ${RECOLOR_PROBE_${flag}_NOT_O_PATH})
endforeach()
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
recolor_probe_source(LINUX_XATTR [[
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
recolor_probe_source(MACOS_ACL [[
#include <sys/types.h>
#include <sys/acl.h>
int main() {
  acl_t list = acl_get_fd_np(0, ACL_TYPE_EXTENDED);
  return acl_set_fd_np(1, list, ACL_TYPE_EXTENDED) + acl_free(list);
}
]])

# Random bytes for names: getentropy, declared in <unistd.h> (glibc) or in
# <sys/random.h> (macOS, whose older headers need <sys/types.h> first);
# else the C library's arc4random_buf (the BSDs, glibc 2.36); else the
# system's /dev/urandom, read at run time.
recolor_probe_source(SYS_RANDOM_H [[
#include <sys/types.h>
#include <sys/random.h>
int main() { return 0; }
]])
if(RECOLOR_PROBE_SYS_RANDOM_H)
  recolor_probe_symbol(GETENTROPY getentropy sys/types.h unistd.h sys/random.h)
else()
  recolor_probe_symbol(GETENTROPY getentropy unistd.h)
endif()
recolor_probe_symbol(ARC4RANDOM_BUF arc4random_buf stdlib.h)

# The signals that end a process, beyond those that POSIX names everywhere.
# They are no optional feature: a build catches every one its system has.
foreach(signal SIGPOLL SIGPWR SIGSTKFLT SIGLOST SIGRTMIN)
  recolor_probe_symbol(${signal} ${signal} signal.h)
endforeach()

# The features that only Linux has: RECOLOR_GENERIC_POSIX leaves them out,
# and the configuration header lists them (RECOLOR_LINUX_ONLY_FEATURES) for
# the checks of that build.
set(RECOLOR_LINUX_ONLY_FEATURES
    O_PATH AT_EMPTY_PATH RENAMEAT2 O_DIRECT IO_URING MADV_POPULATE_WRITE
    PROC_FILESYSTEM LINUX_XATTR)
string(REPLACE ";" " " RECOLOR_LINUX_ONLY_FEATURE_LIST
       "${RECOLOR_LINUX_ONLY_FEATURES}")
set(RECOLOR_OTHER_FEATURES
    O_SEARCH O_EXEC RENAMEATX_NP F_NOCACHE F_FULLFSYNC MACOS_ACL SYS_RANDOM_H
    GETENTROPY ARC4RANDOM_BUF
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

# The access lists of POSIX.1e, where neither Linux's attribute calls nor
# macOS's own carry them: acl_get_fd and acl_set_fd, and the calls that read
# a list's entries, with acl_get_perm_np (FreeBSD, in its C library) or
# acl_get_perm (Linux's libacl, <acl/libacl.h>, package libacl1-dev), in the
# C library or else in libacl. The generic build finds them in libacl on
# Linux. RECOLOR_ACL_LIBRARIES is what the platform library links then.
set(RECOLOR_HAVE_POSIX_ACL 0)
set(RECOLOR_HAVE_ACL_GET_PERM_NP 0)
set(RECOLOR_ACL_LIBRARIES "")
if(NOT RECOLOR_HAVE_LINUX_XATTR AND NOT RECOLOR_HAVE_MACOS_ACL)
  set(RECOLOR_POSIX_ACL_PROBE [[
#include <sys/types.h>
#include <sys/acl.h>
#ifdef WITH_LIBACL_H
#include <acl/libacl.h>
#define GET_PERM acl_get_perm
#else
#define GET_PERM acl_get_perm_np
#endif
int main() {
  acl_t list = acl_get_fd(0);
  acl_entry_t entry;
  acl_tag_t tag;
  acl_permset_t permissions;
  int found = acl_get_entry(list, ACL_FIRST_ENTRY, &entry) +
              acl_get_tag_type(entry, &tag) +
              acl_get_permset(entry, &permissions) +
              GET_PERM(permissions, ACL_READ) + acl_clear_perms(permissions) +
              acl_set_permset(entry, permissions) +
              acl_get_entry(list, ACL_NEXT_ENTRY, &entry);
  found += tag == ACL_GROUP_OBJ || tag == ACL_USER || tag == ACL_GROUP ||
           tag == ACL_MASK;
  acl_t plain = acl_init(3);
  found += acl_create_entry(&plain, &entry) +
           acl_set_tag_type(entry, ACL_USER_OBJ) +
           acl_add_perm(permissions, ACL_WRITE) + acl_free(plain);
  return found + acl_set_fd(1, list) + acl_free(list);
}
]])
  find_library(RECOLOR_ACL_LIBRARY acl)
  set(libraries "")
  if(RECOLOR_ACL_LIBRARY)
    list(APPEND libraries "${RECOLOR_ACL_LIBRARY}")
  endif()
  foreach(library "" ${libraries})
    set(CMAKE_REQUIRED_LIBRARIES ${library})
    set(CMAKE_REQUIRED_QUIET ON)
    set(suffix "")
    if(library)
      set(suffix _LINKED)
    endif()
    recolor_probe_source(POSIX_ACL_NP${suffix} "${RECOLOR_POSIX_ACL_PROBE}")
    set(CMAKE_REQUIRED_DEFINITIONS -DWITH_LIBACL_H)
    recolor_probe_source(POSIX_ACL_LIBACL${suffix} "${RECOLOR_POSIX_ACL_PROBE}")
    unset(CMAKE_REQUIRED_DEFINITIONS)
    unset(CMAKE_REQUIRED_LIBRARIES)
    unset(CMAKE_REQUIRED_QUIET)
    if(RECOLOR_PROBE_POSIX_ACL_NP${suffix} OR
       RECOLOR_PROBE_POSIX_ACL_LIBACL${suffix})
      set(RECOLOR_HAVE_POSIX_ACL 1)
      if(RECOLOR_PROBE_POSIX_ACL_NP${suffix})
        set(RECOLOR_HAVE_ACL_GET_PERM_NP 1)
      endif()
      # By name where the linker looks anyway, so that a static link (the
      # release build on Linux) takes libacl.a.
      get_filename_component(folder "${library}" DIRECTORY)
      if(folder IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
        set(library acl)
      endif()
      set(RECOLOR_ACL_LIBRARIES ${library})
      break()
    endif()
  endforeach()
  if(RECOLOR_HAVE_POSIX_ACL)
    message(STATUS "POSIX.1e access lists: found ${RECOLOR_ACL_LIBRARIES}")
  else()
    message(STATUS "POSIX.1e access lists: not found (libacl1-dev on Debian)")
  endif()
endif()
