// Who may use the new file, on POSIX systems: the group and set-group-ID
// bit of a replaced file, its access list, and what a folder's default
// list gives a new file, in every build that keeps lists (through Linux's
// attribute calls, or POSIX.1e's calls in the generic build), with the
// calls that set them refused where a filesystem refuses them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/fuse_mount.h"
#include "tests/run_tool.h"

namespace {

// A group of which the other user is a member, besides his own, in the
// cases that give him one.
constexpr gid_t kSharedGroup = 4321;

// The access list of `path` as getfacl prints it, without its header, with
// the effective rights where the mask narrows an entry; "" when it cannot
// say.
std::string list_of(const std::string& path) {
  return output_of("getfacl -c " + path);
}

// Sets `options` to run the tool as the other user, with the shared group
// too where `shared_group`.
std::string run_as_other(const TempDir& dir, bool shared_group,
                         RunOptions* options) {
  const std::string cannot = run_as_other_user(dir, options);
  if (!cannot.empty() || !shared_group) return cannot;
  for (std::string& word : options->prefix) {
    if (word == "--clear-groups") {
      word = "--groups=" + std::to_string(kSharedGroup);
    }
  }
  return "";
}

// A user who replaces a file whose group he is not in cannot give the new
// file that group: the group his own file gets instead gets none of the
// old group's rights, neither in the permission bits nor in the access
// list, nor its set-group-ID bit. A group he is a member of is kept, with
// its rights and that bit.
TEST(Rights, TheGroupGetsOnlyTheRightsOfAGroupThatIsKept) {
  const Images images;
  const std::string no_lists = lists_untried();
  // A third user, whose file the other user may write through its group.
  constexpr uid_t kThird = 1234;
  const struct {
    const char* name;
    uid_t uid;  // the file's owner and group
    gid_t gid;
    mode_t mode;        // before the list
    const char* list;   // given to the file, if any
    bool shared_group;  // the saver is a member of kSharedGroup
    gid_t expected_gid;
    mode_t expected;    // of the saver's file, which he owns
    const char* entry;  // a line its list must show, if any
  } cases[] = {
      {"set-group-ID, the group not kept", kOther, 0, 02775, "", false, kOther,
       0705, ""},
      {"set-group-ID, his supplementary group", kOther, kSharedGroup, 02775, "",
       true, kSharedGroup, 02775, ""},
      {"another user's file of his supplementary group", kThird, kSharedGroup,
       0664, "", true, kSharedGroup, 0664, ""},
      {"another user's set-group-ID file of his supplementary group", kThird,
       kSharedGroup, 02775, "", true, kSharedGroup, 02775, ""},
      {"the list's group entry, the group not kept", kOther, 0, 0660,
       "u:1234:r,g::rw", false, kOther, 0660, "group::---\n"},
      {"the list's group entry, another user's file of his supplementary "
       "group",
       kThird, kSharedGroup, 0640, "u:1234:r,g::rw", true, kSharedGroup, 0660,
       "group::rw-\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.list != '\0' && !no_lists.empty()) {
      skip_case(c.name, no_lists);
      continue;
    }
    TempDir dir;
    RunOptions options;
    const std::string cannot = run_as_other(dir, c.shared_group, &options);
    if (!cannot.empty()) GTEST_SKIP() << cannot;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string image = dir / "image.bmp";
    write_file(image, images.original);
    ASSERT_EQ(chown(image.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(image.c_str(), c.mode), 0);
    if (*c.list != '\0') {
      ASSERT_TRUE(have(std::string("setfacl -m ") + c.list + " " + image));
    }
    const RunResult result = run_recolor(recolor_args(image, image), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(image), images.painted);
    const struct stat info = stat_of(image);
    EXPECT_EQ(info.st_uid, kOther);
    EXPECT_EQ(info.st_gid, c.expected_gid);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
    if (*c.entry != '\0') {
      const std::string list = list_of(image);
      EXPECT_NE(list.find(c.entry), std::string::npos) << list;
      EXPECT_NE(list.find("user:1234:r--"), std::string::npos) << list;
    }
    expect_only_in(dir.path(), {"image.bmp", "recolor"});
  }
}

// A new file in a folder with a default list gets what the list gives any
// new file made there with mode 0666, whatever the umask: the owner's,
// mask's (else group's) and other's entries, never execution.
TEST(Rights, ANewFileGetsWhatTheFolderDefaultListGives) {
  const std::string missing = lists_untried();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const Images images;
  const struct {
    const char* name;
    const char* folder_default;
    mode_t expected;
    const char* entry;  // a line the new file's list must show, if any
  } cases[] = {
      {"with execution for all", "u::rwx,g::rwx,o::rx,u:1234:rwx", 0664,
       "user:1234:rwx\t#effective:rw-\n"},
      {"no mask, the group's entry instead", "u::rw,g::r,o::-", 0640, ""},
      {"no mask, more than the umask leaves", "u::rwx,g::rwx,o::rwx", 0666, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "in.bmp", Images().original);
    ASSERT_EQ(mkdir((dir / "shared").c_str(), 0755), 0);
    ASSERT_TRUE(have(std::string("setfacl -d -m ") + c.folder_default + " " +
                     dir / "shared"));
    RunOptions options;
    options.umask = 077;
    const RunResult result = run_recolor(
        recolor_args(dir / "in.bmp", dir / "shared/new.bmp"), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "shared/new.bmp"), images.painted);
    EXPECT_EQ(stat_of(dir / "shared/new.bmp").st_mode & 07777, c.expected);
    const std::string list = list_of(dir / "shared/new.bmp");
    if (*c.entry != '\0') {
      EXPECT_NE(list.find(c.entry), std::string::npos) << list;
    } else {
      EXPECT_EQ(list.find("user:"), list.rfind("user:")) << list;
    }
    expect_only_in(dir / "shared", {"new.bmp"});
  }
}

// Where the filesystem refuses a list or a mode, the new file is never
// more open than the old one: a refused list leaves the group its own
// entry within the mask, and a refused mode leaves what dropping the
// folder's default list gave a file that had no list.
TEST(Rights, RefusedListsAndModesNeverWidenTheFile) {
  const std::string missing = lists_untried();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  const struct {
    const char* name;
    const char* list;            // given to the old file of mode 0640
    const char* folder_default;  // its folder's, if any
    const char* inject;
    mode_t at_least;  // the rights the new file must have
  } cases[] = {
      {"the list refused", "u:1234:rw", "", "fsetxattr:error=EOPNOTSUPP", 0640},
      {"the list refused, the group's entry wider than the mask",
       "u:1234:r,g::rw,m::r", "", "fsetxattr:error=EOPNOTSUPP", 0640},
      // Linux's own calls drop the list and leave the bits that the file was
      // made with, 0600; POSIX.1e's set a list of the old bits.
      {"no list, in a folder with a default list, the mode refused", "",
       "u::rw,u:1234:rw,g::rw,o::rw", "fchmod:error=EPERM", 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempDir logs;
    const std::string image = dir / "image.bmp";
    if (*c.folder_default != '\0') {
      ASSERT_TRUE(have(std::string("setfacl -d -m ") + c.folder_default + " " +
                       dir.path()));
    }
    write_file(image, images.original);
    ASSERT_TRUE(have("setfacl -b " + image));
    ASSERT_EQ(chmod(image.c_str(), 0640), 0);
    if (*c.list != '\0') {
      ASSERT_TRUE(have(std::string("setfacl -m ") + c.list + " " + image));
    }
    RunOptions options;
    options.prefix =
        strace_prefix(logs / "strace.log", std::string("inject=") + c.inject);
    const RunResult result = run_recolor(recolor_args(image, image), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(image), images.painted);
    const mode_t mode = stat_of(image).st_mode & 07777;
    EXPECT_EQ(mode & ~mode_t{0640}, 0u) << std::oct << mode;
    EXPECT_EQ(mode & c.at_least, c.at_least) << std::oct << mode;
    expect_only_in(dir.path(), {"image.bmp"});
  }
}

}  // namespace
