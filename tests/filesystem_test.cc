// Saving where the filesystem keeps less than a Linux one, on POSIX systems
// (built there only): calls it refuses (modes, owners, attributes, rename
// flags, links), access lists and extended attributes that the output keeps,
// and real FAT and exFAT sticks through FUSE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/config.h"
#include "tests/bmp_fixture.h"
#include "tests/fuse_mount.h"
#include "tests/run_tool.h"

namespace {

// Runs the command under strace with `injections` planting failures: one
// or more of strace's inject= options, separated by semicolons.
RunOptions under_strace(const std::string& log, const std::string& injections) {
  RunOptions options;
  for (size_t at = 0; at <= injections.size();) {
    size_t end = injections.find(';', at);
    if (end == std::string::npos) end = injections.size();
    const std::string inject = "inject=" + injections.substr(at, end - at);
    if (options.prefix.empty()) {
      options.prefix = strace_prefix(log, inject);
    } else {
      options.prefix.push_back("-e");
      options.prefix.push_back(inject);
    }
    at = end + 1;
  }
  return options;
}

// The same for access lists and user attributes both.
std::string lists_and_attributes_missing() {
  const std::string lists = lists_missing();
  if (!lists.empty()) return lists;
  return kept_missing("getfattr", "attr", "setfattr -n user.origin -v scanner",
                      "user attributes");
}

// A refusal by the filesystem changes nothing that the user relies on: the
// output has the right bytes, it is never more open than it should be, and
// nothing is left behind.
TEST(Filesystems, RefusedCallsStillGiveTheOutput) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  const struct {
    const char* name;
    const char* inject;
    bool existing;  // an output file of mode 0640 is there already
  } cases[] = {
      {"fchmod ENOSYS, new name", "fchmod:error=ENOSYS", false},
      {"fchmod EOPNOTSUPP, new name", "fchmod:error=EOPNOTSUPP", false},
      {"fchmod EPERM, new name", "fchmod:error=EPERM", false},
      {"fchmod ENOSYS, existing", "fchmod:error=ENOSYS", true},
      {"fchmod EOPNOTSUPP, existing", "fchmod:error=EOPNOTSUPP", true},
      {"fchmod EPERM, existing", "fchmod:error=EPERM", true},
      {"fchown ENOSYS", "fchown,fchown32:error=ENOSYS", true},
      {"fchown EOPNOTSUPP", "fchown,fchown32:error=EOPNOTSUPP", true},
      {"fchown EPERM", "fchown,fchown32:error=EPERM", true},
      {"fsetxattr ENOTSUP", "fsetxattr:error=EOPNOTSUPP", true},
      {"no-replace EINVAL", "renameat2:error=EINVAL", false},
      {"no-replace EOPNOTSUPP", "renameat2:error=EOPNOTSUPP", false},
      {"no-replace ENOSYS", "renameat2:error=ENOSYS", false},
      {"exchange EINVAL", "renameat2:error=EINVAL", true},
      {"exchange EOPNOTSUPP", "renameat2:error=EOPNOTSUPP", true},
      {"exchange ENOSYS", "renameat2:error=ENOSYS", true},
      {"no-replace and links refused",
       "renameat2:error=EINVAL;linkat:error=EPERM", false},
      // Calls that report success for what they did not do: the save looks
      // at the names and goes on by the next way.
      {"exchange reports success and does nothing", "renameat2:retval=0", true},
      {"no-replace reports success and does nothing", "renameat2:retval=0",
       false},
      {"link reports success and does nothing",
       "renameat2:error=EINVAL;linkat:retval=0", false},
      {"no-replace and the link report success and do nothing",
       "renameat2:retval=0;linkat:retval=0", false},
      // A filesystem that will not rename over a name (fusefat on FUSE 3):
      // the old file is moved aside, the new one takes the name.
      {"rename over refused (EEXIST)",
       "renameat2:error=EINVAL;rename,renameat:error=EEXIST:when=1", true},
      {"rename over reports success and does nothing",
       "renameat2:error=EINVAL;rename,renameat:retval=0:when=1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    if (c.existing) {
      write_file(dir / "out.bmp", {'o', 'l', 'd'});
      chmod((dir / "out.bmp").c_str(), 0640);
      // An attribute for the save to copy, where the filesystem keeps them.
      std::system(("setfattr -n user.origin -v scanner " + dir / "out.bmp" +
                   " 2> /dev/null")
                      .c_str());
    }
    const RunResult result =
        run_recolor(recolor_args(dir / "in.bmp", dir / "out.bmp"),
                    under_strace(dir / "strace.log", c.inject));
    unlink((dir / "strace.log").c_str());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir / "out.bmp"), images.painted);
    // Whatever the refusal kept from the file, it added no access.
    const mode_t expected = c.existing ? 0640 : 0644;
    EXPECT_EQ(stat_of(dir / "out.bmp").st_mode & 07777 & ~expected, 0u);
    expect_only_in(dir.path(), {"in.bmp", "out.bmp"});
  }
}

// Any other failure of those calls, or of the link that stands in for the
// rename, or of the replace that moves the old file aside, fails the save:
// the output keeps its old bytes, a new one is not made, and nothing is
// left behind.
TEST(Filesystems, OtherFailuresOfTheFallBacksFailTheSave) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  const struct {
    const char* name;
    const char* inject;
    bool existing;
    const char* message;
    bool needs_swap = false;  // the build swaps names (renameat2)
  } cases[] = {
      {"fchmod EIO", "fchmod:error=EIO", true,
       "Error writing file: Input/output error\n"},
      {"fchown EIO", "fchown,fchown32:error=EIO", true,
       "Error writing file: Input/output error\n"},
      {"link ENOSPC", "renameat2:error=EINVAL;linkat:error=ENOSPC", false,
       "Error writing file: No space left on device\n"},
      // The new file is in place, but the temporary name would stay: it is
      // removed, and the failure told.
      {"temporary name not removed after the link",
       "renameat2:error=EINVAL;unlinkat:error=EIO:when=1", false,
       "Error writing file: Input/output error\n"},
      {"exchange EIO", "renameat2:error=EIO", true,
       "Error writing file: Input/output error\n", true},
      {"rename over EIO", "renameat2:error=EINVAL;rename,renameat:error=EIO",
       true, "Error writing file: Input/output error\n"},
      // The old file moved aside, the new one refused the name: the old one
      // goes back. A name that cannot be had is one taken meanwhile.
      {"the new file refused the name after the old moved aside",
       "renameat2:error=EINVAL;rename,renameat:error=EEXIST:when=1+2", true,
       "Error writing file: Resource temporarily unavailable\n"},
      {"every rename refused (EEXIST)",
       "renameat2:error=EINVAL;rename,renameat:error=EEXIST", true,
       "Error writing file: File exists\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_swap && !RECOLOR_HAVE_RENAMEAT2) {
      skip_case(c.name, "this build swaps no names");
      continue;
    }
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    if (c.existing) write_file(dir / "out.bmp", {'o', 'l', 'd'});
    const RunOptions options = under_strace(dir / "strace.log", c.inject);
    const RunResult result =
        run_recolor(recolor_args(dir / "in.bmp", dir / "out.bmp"), options);
    unlink((dir / "strace.log").c_str());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.message);
    // A failure leaves the output's old bytes, or no output.
    if (c.existing) {
      EXPECT_EQ(read_file(dir / "out.bmp"), (Bytes{'o', 'l', 'd'}));
      expect_only_in(dir.path(), {"in.bmp", "out.bmp"});
    } else {
      expect_only_in(dir.path(), {"in.bmp"});
    }
  }
}

// The two ways that leave the old file under a temporary name until its
// removal, and the removal failed, the error put in place of `EIO`.
void expect_removal_of_the_old_file(const char* error, bool retried) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  const Bytes old = {'o', 'l', 'd'};
  const struct {
    const char* name;
    const char* inject;
    bool needs_swap;  // the build swaps names (renameat2)
  } cases[] = {
      {"after the exchange", "unlinkat,unlink:error=EIO:when=1", true},
      {"after the move aside",
       "renameat2:error=EINVAL;rename,renameat:error=EEXIST:when=1;"
       "unlinkat,unlink:error=EIO:when=1",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_swap && !RECOLOR_HAVE_RENAMEAT2) {
      skip_case(c.name, "this build swaps no names");
      continue;
    }
    std::string inject = c.inject;
    inject.replace(inject.rfind("EIO"), 3, error);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    write_file(dir / "out.bmp", old);
    TempDir logs;
    const RunResult result =
        run_recolor(recolor_args(dir / "in.bmp", dir / "out.bmp"),
                    under_strace(logs / "strace.log", inject));
    EXPECT_EQ(read_file(dir / "out.bmp"), images.painted);
    if (retried) {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      expect_only_in(dir.path(), {"in.bmp", "out.bmp"});
      continue;
    }
    EXPECT_EQ(result.exit_status, 1);
    std::vector<std::string> left;
    for (const std::string& name : dir.entries()) {
      if (name != "in.bmp" && name != "out.bmp") left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(read_file(dir / left[0]), old);
    EXPECT_EQ(result.err,
              "Error writing file: Input/output error; the new file is in "
              "place, the old one is left as " +
                  left[0] + "\n");
  }
}

// The old file, swapped out or moved aside, cannot be removed once the new
// one is in place: the save says so, and where the old one is, with status
// 1.
TEST(Filesystems, AnOldFileThatCannotBeRemovedIsNamed) {
  expect_removal_of_the_old_file("EIO", false);
}

// An interrupted removal of the old file is made again, and the save
// completes.
TEST(Filesystems, AnInterruptedRemovalOfTheOldFileIsMadeAgain) {
  expect_removal_of_the_old_file("EINTR", true);
}

// Killed in the replace that moves the old file aside: whatever the moment,
// the old file and the new one are both there, never neither; the old one
// under a temporary name of its own.
TEST(Filesystems, AKillWhileTheOldFileIsAsideLeavesBoth) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  TempDir dir;
  write_file(dir / "in.bmp", images.original);
  write_file(dir / "out.bmp", {'o', 'l', 'd'});
  TempDir logs;
  // The rename over the old file refused, the old file moved aside, the new
  // one in place: killed as the old one is to be removed.
  const RunResult result = run_recolor(
      recolor_args(dir / "in.bmp", dir / "out.bmp"),
      under_strace(logs / "strace.log",
                   "renameat2:error=EINVAL;rename,renameat:error=EEXIST:when=1;"
                   "unlinkat,unlink:signal=SIGKILL:when=1"));
  EXPECT_NE(result.exit_status, 0);
  EXPECT_EQ(read_file(dir / "out.bmp"), images.painted);
  const std::vector<std::string> names = dir.entries();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(has_temporary_file(dir.path()));
  for (const std::string& name : names) {
    if (name != "in.bmp" && name != "out.bmp") {
      EXPECT_EQ(read_file(dir / name), (Bytes{'o', 'l', 'd'})) << name;
    }
  }
}

// What getfacl shows of a file's access list, "" when it cannot.
std::string acl_of(const std::string& path) {
  return output_of("getfacl -cp " + path);
}

// The list of a file of mode 0640 without one: its permission bits alone.
const char* const kBitsAlone = "user::rw-\ngroup::r--\nother::---\n\n";

// A file with an access list and a user attribute keeps both.
TEST(Filesystems, AListAndAUserAttributeAreKept) {
  if (!RECOLOR_HAVE_LINUX_XATTR) {
    GTEST_SKIP() << "this build copies no extended attributes";
  }
  const std::string missing = lists_and_attributes_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const Images images;
  TempDir dir;
  write_file(dir / "image.bmp", images.original);
  chmod((dir / "image.bmp").c_str(), 0640);
  ASSERT_TRUE(have("setfacl -m u:1234:rw " + dir / "image.bmp"));
  ASSERT_TRUE(have("setfattr -n user.origin -v scanner " + dir / "image.bmp"));
  const std::string before = acl_of(dir / "image.bmp");
  ASSERT_NE(before.find("user:1234:rw-"), std::string::npos) << before;
  const RunResult result =
      run_recolor(recolor_args(dir / "image.bmp", dir / "image.bmp"));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "image.bmp"), images.painted);
  EXPECT_EQ(acl_of(dir / "image.bmp"), before);
  EXPECT_EQ(
      output_of("getfattr --only-values -n user.origin " + dir / "image.bmp"),
      "scanner");
  expect_only_in(dir.path(), {"image.bmp"});
}

// A file of mode 0640 rewritten in place, with the list it had, in a folder
// that may have a default list, and a call of the save made to fail.
struct ListCase {
  const char* name;
  const char* folder_default;  // the folder's default list, if any
  const char* file_list;       // the file's list, if any
  const char* refused;         // strace's inject= for a call made to fail
  mode_t mode_with_list;       // before the save: the list's mask shows
  mode_t mode_after;
  const char* list_after;  // the list after, or "" for the one before
  // The file's group is kOther, which the new file, made in the caller's,
  // cannot be given while the owner's call is refused.
  bool other_group = false;
};

// Runs the rows of `cases`, in every build that keeps access lists: through
// Linux's attribute calls or POSIX.1e's (FreeBSD; the generic build with
// libacl on Linux).
void expect_lists_after_saves(const std::vector<ListCase>& cases) {
  const std::string missing = lists_untried();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const Images images;
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.refused != '\0' && !have_strace()) {
      skip_case(c.name, "strace is not installed");
      continue;
    }
    if (c.other_group && !is_root()) {
      skip_case(c.name, "needs root to give the file another group");
      continue;
    }
    TempDir dir;
    if (*c.folder_default != '\0') {
      ASSERT_TRUE(have(std::string("setfacl -d -m ") + c.folder_default + " " +
                       dir.path()));
    }
    write_file(dir / "image.bmp", images.original);
    ASSERT_TRUE(have("setfacl -b " + dir / "image.bmp"));
    if (c.other_group) {
      ASSERT_EQ(
          chown((dir / "image.bmp").c_str(), static_cast<uid_t>(-1), kOther),
          0);
    }
    chmod((dir / "image.bmp").c_str(), 0640);
    if (*c.file_list != '\0') {
      ASSERT_TRUE(have(std::string("setfacl -m ") + c.file_list + " " +
                       dir / "image.bmp"));
    }
    ASSERT_EQ(stat_of(dir / "image.bmp").st_mode & 07777, c.mode_with_list);
    const std::string before = acl_of(dir / "image.bmp");
    RunOptions options;
    if (*c.refused != '\0') {
      options = under_strace(dir / "strace.log", c.refused);
    }
    const RunResult result = run_recolor(
        recolor_args(dir / "image.bmp", dir / "image.bmp"), options);
    unlink((dir / "strace.log").c_str());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "image.bmp"), images.painted);
    EXPECT_EQ(stat_of(dir / "image.bmp").st_mode & 07777, c.mode_after);
    EXPECT_EQ(acl_of(dir / "image.bmp"),
              *c.list_after != '\0' ? std::string(c.list_after) : before);
    expect_only_in(dir.path(), {"image.bmp"});
  }
}

// A file's list is kept, whatever default list its folder has.
TEST(Filesystems, AListIsKept) {
  expect_lists_after_saves({
      {"rewritten in place", "", "u:1234:rw", "", 0660, 0660, ""},
      {"in a folder with a default list", "u:4321:rwx", "u:1234:rw", "", 0660,
       0660, ""},
  });
}

// Where the list cannot be set, the file's group keeps the rights of its own
// entry within the mask, never the mask's alone or the entry's beyond the
// mask.
TEST(Filesystems, ARefusedListLeavesTheGroupItsOwnEntryWithinTheMask) {
  expect_lists_after_saves({
      {"the list refused", "", "u:1234:rw", "fsetxattr:error=EOPNOTSUPP", 0660,
       0640, kBitsAlone},
      {"the list refused, the group's entry wider than the mask", "",
       "u:1234:r,g::rw,m::r", "fsetxattr:error=EOPNOTSUPP", 0640, 0640,
       kBitsAlone},
  });
}

// A group that cannot be kept loses its entry, but not the mask of the named
// entries.
TEST(Filesystems, AGroupThatCannotBeKeptLosesItsEntryButNotTheMask) {
  expect_lists_after_saves({
      {"the group not kept", "", "u:4321:rw", "fchown,fchown32:error=EPERM",
       0660, 0660,
       "user::rw-\nuser:4321:rw-\ngroup::---\nmask::rw-\nother::---\n\n", true},
  });
}

// A file without a list takes none from its folder's default list.
TEST(Filesystems, AFileWithoutAListTakesNoneFromItsFolder) {
  expect_lists_after_saves({
      {"no list, in a folder with a default list", "u:4321:rwx", "", "", 0640,
       0640, kBitsAlone},
      {"no list, in a folder whose default list names the user", "u:1234:rwx",
       "", "", 0640, 0640, kBitsAlone},
  });
}

// The folder's list, not the umask, says what a new file gets there: the new
// one gets no more than one that touch makes (its group bits are its list's
// mask, which bounds the named entries too).
TEST(Filesystems, ANewFileInAFolderWithADefaultListGetsNoMoreThanAnyOther) {
  const std::string missing = lists_untried();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const Images images;
  TempDir dir;
  ASSERT_TRUE(have("setfacl -d -m u::rw,g::r,o::---,m::r " + dir.path()));
  write_file(dir / "in.bmp", images.original);
  ASSERT_TRUE(have("umask 002 && touch " + dir / "touched"));
  RunOptions options;
  options.umask = 002;
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", dir / "new.bmp"), options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "new.bmp"), images.painted);
  const mode_t touched = stat_of(dir / "touched").st_mode & 07777;
  EXPECT_EQ(touched, 0640u);
  EXPECT_EQ(stat_of(dir / "new.bmp").st_mode & 07777 & ~touched, 0u);
}

// A build that reads the folder's default list gives a new file there just
// what any new file gets; one that cannot read it leaves the file its
// owner's alone.
TEST(Filesystems, ANewFileInAFolderWithADefaultListGetsWhatAnyNewFileGets) {
  const std::string missing = lists_untried();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const Images images;
  TempDir dir;
  ASSERT_TRUE(have("setfacl -d -m u::rw,g::r,o::-,u:1234:rw " + dir.path()));
  write_file(dir / "in.bmp", images.original);
  ASSERT_TRUE(have("touch " + dir / "touched"));
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", dir / "new.bmp"));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "new.bmp"), images.painted);
  EXPECT_NE(acl_of(dir / "new.bmp").find("other::---"), std::string::npos);
  EXPECT_EQ(acl_of(dir / "new.bmp"), acl_of(dir / "touched"));
}

// The folder's default list is found without reading the folder: a user who
// may only write and search it (0733) gets what any new file of his gets.
TEST(Filesystems, ADefaultListIsFoundWithoutReadingTheFolder) {
  const std::string missing = lists_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const Images images;
  TempDir dir;
  RunOptions options;
  const std::string cannot = run_as_other_user(dir, &options);
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  write_file(dir / "in.bmp", images.original);
  chmod(dir.path().c_str(), 0755);
  const std::string drop = dir / "drop";
  ASSERT_EQ(mkdir(drop.c_str(), 0700), 0);
  ASSERT_EQ(chmod(drop.c_str(), 0733), 0);
  ASSERT_TRUE(have("setfacl -d -m u::rw,g::r,o::-,u:1234:rw " + drop));
  // What any new file of that user gets there.
  ProcessAsUser toucher(kOther, kOther, [&] {
    const int fd = open((drop + "/touched").c_str(), O_WRONLY | O_CREAT, 0666);
    return fd >= 0 && close(fd) == 0 ? 0 : 1;
  });
  ASSERT_EQ(toucher.wait(), 0);
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", drop + "/new.bmp"), options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(drop + "/new.bmp"), images.painted);
  if (access("/proc/self/fd", F_OK) == 0) {
    EXPECT_EQ(acl_of(drop + "/new.bmp"), acl_of(drop + "/touched"));
    EXPECT_EQ(stat_of(drop + "/new.bmp").st_mode & 07777,
              stat_of(drop + "/touched").st_mode & 07777);
  } else {
    // Without the process filesystem (a chroot without /proc) the list
    // cannot be had: the file stays its owner's alone.
    EXPECT_EQ(stat_of(drop + "/new.bmp").st_mode & 077, 0u);
  }
}

// What a file carries, as the tools show it: its list, its user attributes
// and its mode.
std::string carried(const std::string& path) {
  return acl_of(path) + output_of("getfattr -d -m '^user\\.' " + path) +
         std::to_string(stat_of(path).st_mode & 07777);
}

// A user attribute or an access list that cannot be read or given to the new
// file fails the save: the old file stays as it was, with all it carries,
// and no temporary file is left. The calls are failed one at a time, in the
// order in which the save makes them; a build that copies no attributes
// (the generic one) reads and sets the list alone. Only a filesystem that
// keeps none of them (RefusedCallsStillGiveTheOutput) gives an output
// without them.
TEST(Filesystems, AttributesOrListsThatCannotBeCopiedFailTheSave) {
  const bool attributes = RECOLOR_HAVE_LINUX_XATTR;
  if (!attributes && !RECOLOR_HAVE_POSIX_ACL) {
    GTEST_SKIP() << "this build copies no access lists or attributes";
  }
  const std::string missing = lists_and_attributes_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const Images images;
  const struct {
    const char* name;
    const char* inject;
    const char* message;
    bool needs_attributes;  // the build copies user attributes
  } cases[] = {
      {"the attributes cannot be listed", "flistxattr:error=EIO",
       "Error writing file: Input/output error\n", true},
      // The list is read first (its size, then itself), then the
      // attributes: the third read is the user attribute's size.
      {"the list cannot be read", "fgetxattr:error=EIO:when=1",
       "Error writing file: Input/output error\n", false},
      {"an attribute cannot be read", "fgetxattr:error=EACCES:when=3",
       "Error writing file: Permission denied\n", true},
      {"an attribute cannot be read, its value", "fgetxattr:error=EIO:when=4",
       "Error writing file: Input/output error\n", true},
      // The attributes are set first, then the list.
      {"an attribute cannot be set", "fsetxattr:error=EIO:when=1",
       "Error writing file: Input/output error\n", true},
      {"an attribute finds no room", "fsetxattr:error=ENOSPC:when=1",
       "Error writing file: No space left on device\n", true},
      {"the list cannot be set",
       attributes ? "fsetxattr:error=EACCES:when=2"
                  : "fsetxattr:error=EACCES:when=1",
       "Error writing file: Permission denied\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_attributes && !attributes) {
      skip_case(c.name, "this build copies no user attributes");
      continue;
    }
    if (!have_strace()) {
      skip_case(c.name, "strace is not installed");
      continue;
    }
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    write_file(dir / "image.bmp", {'o', 'l', 'd'});
    chmod((dir / "image.bmp").c_str(), 0640);
    ASSERT_TRUE(have("setfacl -m u:1234:rw " + dir / "image.bmp"));
    ASSERT_TRUE(
        have("setfattr -n user.origin -v scanner " + dir / "image.bmp"));
    const std::string before = carried(dir / "image.bmp");
    TempDir logs;
    const RunResult result =
        run_recolor(recolor_args(dir / "in.bmp", dir / "image.bmp"),
                    under_strace(logs / "strace.log", c.inject));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(read_file(dir / "image.bmp"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(carried(dir / "image.bmp"), before);
    expect_only_in(dir.path(), {"image.bmp", "in.bmp"});
  }
}

// A user who may write a file but not read it cannot read its user
// attributes either: the file is not replaced without them.
TEST(Filesystems, AFileTheUserMayWriteButNotReadIsNotReplaced) {
  if (!RECOLOR_HAVE_LINUX_XATTR) {
    GTEST_SKIP() << "this build copies no user attributes";
  }
  const std::string missing = lists_and_attributes_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const Images images;
  TempDir dir;
  RunOptions options;
  const std::string cannot = run_as_other_user(dir, &options);
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  chmod(dir.path().c_str(), 0777);
  write_file(dir / "in.bmp", images.original);
  chmod((dir / "in.bmp").c_str(), 0644);
  write_file(dir / "image.bmp", {'o', 'l', 'd'});
  chmod((dir / "image.bmp").c_str(), 0622);
  ASSERT_TRUE(have("setfattr -n user.origin -v scanner " + dir / "image.bmp"));
  const std::string before = carried(dir / "image.bmp");
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", dir / "image.bmp"), options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Error writing file: Permission denied\n");
  EXPECT_EQ(read_file(dir / "image.bmp"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(carried(dir / "image.bmp"), before);
  EXPECT_EQ(stat_of(dir / "image.bmp").st_uid, 0u);
  expect_only_in(dir.path(), {"image.bmp", "in.bmp", "recolor"});
}

// A user who may not give the new file the old one's owner or group does
// not hand their rights to himself or his own group instead: his group gets
// none of the old group's, and a set-user-ID bit, which would let anyone run
// the program as him, goes. The set-group-ID bit of a group that is kept
// stays.
TEST(Filesystems, AnOwnerOrGroupThatCannotBeKeptGetsNoRights) {
  const Images images;
  TempDir dir;
  RunOptions options;
  const std::string cannot = run_as_other_user(dir, &options);
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  chmod(dir.path().c_str(), 0777);
  const struct {
    const char* name;
    uid_t uid;  // the file's owner and group; the saver is kOther
    gid_t gid;
    mode_t mode;
    mode_t expected;  // of the saver's file
  } cases[] = {
      {"the group not kept", kOther, 0, 0664, 0604},
      {"another user's -rwsrwxr-x", 0, kOther, 04775, 0775},
      {"another user's -rwsrwsr-x", 0, kOther, 06775, 02775},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "image.bmp", images.original);
    ASSERT_EQ(chown((dir / "image.bmp").c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod((dir / "image.bmp").c_str(), c.mode), 0);
    const RunResult result = run_recolor(
        recolor_args(dir / "image.bmp", dir / "image.bmp"), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "image.bmp"), images.painted);
    const struct stat info = stat_of(dir / "image.bmp");
    EXPECT_EQ(info.st_uid, kOther);
    EXPECT_EQ(info.st_gid, kOther);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
    expect_only_in(dir.path(), {"image.bmp", "recolor"});
    unlink((dir / "image.bmp").c_str());
  }
}

// A kind of USB stick: how its filesystem is made and mounted.
struct Stick {
  const char* name;   // the test's name for it
  const char* make;   // makes the filesystem on an image
  const char* mount;  // mounts it, given the image or its loop device
  bool block;         // mounted from a loop device
  bool shared;        // mounted for every user (allow_other)
};

// A failure names the stick by its test's name.
void PrintTo(const Stick& stick, std::ostream* out) { *out << stick.name; }

// The saves of a user whose pictures are on a USB stick, each on a stick of
// its own with the picture in.bmp on it.
class Sticks : public ::testing::TestWithParam<Stick> {
 protected:
  void SetUp() override {
    const Stick& stick = GetParam();
    if (!is_root()) GTEST_SKIP() << "needs root to mount";
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    const std::string mounter(stick.mount, std::strchr(stick.mount, ' '));
    if (!have(std::string("command -v ") + stick.make) ||
        !have("command -v " + mounter)) {
      GTEST_SKIP() << stick.make << " or " << mounter << " is not installed";
    }
    chmod(dir_.path().c_str(), 0755);
    const std::string reason =
        mount_.mount(dir_, stick.make, stick.mount, stick.block);
    if (!reason.empty()) GTEST_SKIP() << reason;
    on_ = mount_.point() + "/";
    write_file(on_ + "in.bmp", images_.original);
  }

  // The driver will not rename over a name (fusefat on FUSE 3), so that the
  // old file is moved aside; else why the test cannot be made. Such a test
  // passes with that said, as a row of a table would, since which drivers
  // refuse depends on the FUSE version and is no fault of the machine.
  std::string cannot_move_aside() {
    write_file(on_ + "a", {'a'});
    write_file(on_ + "b", {'b'});
    const bool refuses_to_replace =
        std::rename((on_ + "a").c_str(), (on_ + "b").c_str()) != 0 &&
        errno == EEXIST;
    unlink((on_ + "a").c_str());
    unlink((on_ + "b").c_str());
    if (!refuses_to_replace) return "this driver renames over a name";
    if (!have_strace()) return "strace is not installed";
    return "";
  }

  const Images images_;
  TempDir dir_;
  FuseMount mount_;
  std::string on_;  // the mount point, with a slash after it
};

TEST_P(Sticks, ANewNameIsWritten) {
  const RunResult result =
      run_recolor(recolor_args(on_ + "in.bmp", on_ + "new.bmp"));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(on_ + "new.bmp"), images_.painted);
  EXPECT_EQ(list_folder(mount_.point()),
            (std::vector<std::string>{"in.bmp", "new.bmp"}));
}

TEST_P(Sticks, AFileIsRewrittenInPlace) {
  const RunResult result =
      run_recolor(recolor_args(on_ + "in.bmp", on_ + "in.bmp"));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(on_ + "in.bmp"), images_.painted);
  EXPECT_EQ(list_folder(mount_.point()), std::vector<std::string>{"in.bmp"});
}

// A driver that will not rename over a name gets the old file moved aside:
// a failure of the new file's rename puts it back.
TEST_P(Sticks, AFailedRenameAfterTheMoveAsidePutsTheOldFileBack) {
  const std::string cannot = cannot_move_aside();
  if (!cannot.empty()) return skip_case("the old file moved aside", cannot);
  TempDir logs;
  // The third rename is the new file's, after the refused one over the old
  // file and the old file's move aside.
  const RunResult result = run_recolor(
      recolor_args(on_ + "in.bmp", on_ + "in.bmp"),
      under_strace(logs / "strace.log", "rename,renameat:error=EIO:when=3"));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Error writing file: Input/output error\n");
  EXPECT_EQ(read_file(on_ + "in.bmp"), images_.original);
  EXPECT_EQ(list_folder(mount_.point()), std::vector<std::string>{"in.bmp"});
}

// A kill between the old file's move aside and the new one's rename leaves
// both files, under temporary names.
TEST_P(Sticks, AKillAfterTheMoveAsideLeavesBothFiles) {
  const std::string cannot = cannot_move_aside();
  if (!cannot.empty()) return skip_case("the old file moved aside", cannot);
  TempDir logs;
  const RunResult result =
      run_recolor(recolor_args(on_ + "in.bmp", on_ + "in.bmp"),
                  under_strace(logs / "strace.log",
                               "rename,renameat:signal=SIGKILL:when=3"));
  EXPECT_NE(result.exit_status, 0);
  std::vector<Bytes> left;
  for (const std::string& name : list_folder(mount_.point())) {
    left.push_back(read_file(on_ + name));
  }
  EXPECT_TRUE(left == (std::vector<Bytes>{images_.original, images_.painted}) ||
              left == (std::vector<Bytes>{images_.painted, images_.original}))
      << left.size() << " files left";
}

// On a stick that everyone may use, another user rewrites a file there and
// writes a new name.
TEST_P(Sticks, AnotherUserSavesOnAStickSharedWithAll) {
  if (!GetParam().shared) GTEST_SKIP() << "this stick is not shared";
  RunOptions options;
  const std::string cannot = run_as_other_user(dir_, &options);
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  RunResult result =
      run_recolor(recolor_args(on_ + "in.bmp", on_ + "in.bmp"), options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(on_ + "in.bmp"), images_.painted);
  write_file(on_ + "in.bmp", images_.original);
  result =
      run_recolor(recolor_args(on_ + "in.bmp", on_ + "other.bmp"), options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(on_ + "other.bmp"), images_.painted);
  EXPECT_EQ(list_folder(mount_.point()),
            (std::vector<std::string>{"in.bmp", "other.bmp"}));
}

INSTANTIATE_TEST_SUITE_P(
    Filesystems, Sticks,
    ::testing::Values(Stick{"FatStickThroughFuse", "mkfs.fat",
                            "fusefat -o rw+,allow_other", false, true},
                      Stick{"ExfatStickSharedWithOtherUsers", "mkfs.exfat",
                            "mount.exfat-fuse -o allow_other", true, true}),
    [](const ::testing::TestParamInfo<Stick>& info) {
      return std::string(info.param.name);
    });

}  // namespace
