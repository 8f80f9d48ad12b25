// Saving through folders that the user may search but not read (0711 home
// folders, 0733 drop folders), as another user than root, in every build:
// each build holds such a folder with the search-only open its system has,
// or, with none, as the working directory, and follows links in it by the
// same rules as anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/config.h"
#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

// What each case finds in its folder: `home` (root's, 0711) holding `public`
// (the other user's, 0755) with his `image.bmp`, the link `latest.bmp` to it
// and `inner` (root's, 0711) holding his folder `deep`; `drop` (root's,
// 0733), and `shared` (root's, 1733) with a link of root's and one of a third
// user's, each to the other user's `public/image.bmp`.
void make_folders(const TempDir& dir, const Images& images) {
  const std::string home = dir / "home";
  ASSERT_EQ(mkdir(home.c_str(), 0711), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  write_file(dir / "in.bmp", images.original);
  ASSERT_EQ(chmod((dir / "in.bmp").c_str(), 0644), 0);
  for (const char* folder : {"home/public", "home/inner", "home/inner/deep"}) {
    ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
  }
  ASSERT_EQ(chmod((dir / "home/inner").c_str(), 0711), 0);
  for (const char* own : {"home/public", "home/inner/deep"}) {
    ASSERT_EQ(chown((dir / own).c_str(), kOther, kOther), 0);
  }
  write_file(dir / "home/public/image.bmp", images.original);
  ASSERT_EQ(chown((dir / "home/public/image.bmp").c_str(), kOther, kOther), 0);
  ASSERT_EQ(symlink("public/image.bmp", (dir / "home/latest.bmp").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "drop").c_str(), 0733), 0);
  ASSERT_EQ(chmod((dir / "drop").c_str(), 0733), 0);
  ASSERT_EQ(mkdir((dir / "shared").c_str(), 01733), 0);
  ASSERT_EQ(chmod((dir / "shared").c_str(), 01733), 0);
  const std::string target = dir / "home/public/image.bmp";
  ASSERT_EQ(symlink(target.c_str(), (dir / "shared/roots.bmp").c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), (dir / "shared/planted.bmp").c_str()), 0);
  ASSERT_EQ(lchown((dir / "shared/planted.bmp").c_str(), 4321, 4321), 0);
}

TEST(SearchOnlyFolders, AreSavedThroughAsAnywhere) {
  const Images images;
  const struct {
    const char* name;
    const char* cwd;      // under the case's folder; "" for the test's own
    const char* output;   // relative to `cwd`, or to the case's folder
    const char* written;  // the file that gets the picture, or nullptr
    const char* message;  // for a refused save, else nullptr
  } cases[] = {
      {"a new name in one's folder in a 0711 one", "", "home/public/new.bmp",
       "home/public/new.bmp", nullptr},
      {"one's file in a 0711 folder", "", "home/public/image.bmp",
       "home/public/image.bmp", nullptr},
      {"through two 0711 folders", "", "home/inner/deep/new.bmp",
       "home/inner/deep/new.bmp", nullptr},
      {"a new name in a 0733 drop folder", "", "drop/new.bmp", "drop/new.bmp",
       nullptr},
      {"a link in a 0711 folder", "", "home/latest.bmp",
       "home/public/image.bmp", nullptr},
      {"from a 0711 working directory", "home", "public/new.bmp",
       "home/public/new.bmp", nullptr},
      {"through . in a 0711 folder", "", "home/./public/new.bmp",
       "home/public/new.bmp", nullptr},
      {"through .. of a 0711 folder", "home", "inner/../public/new.bmp",
       "home/public/new.bmp", nullptr},
      {"a 0711 working directory itself, through .", "home/inner",
       "./deep/new.bmp", "home/inner/deep/new.bmp", nullptr},
      {"the owner's link in a 1733 drop folder", "", "shared/roots.bmp",
       "home/public/image.bmp", nullptr},
      {"a third user's link in a 1733 drop folder", "", "shared/planted.bmp",
       nullptr, "Error writing file: Permission denied\n"},
      {"a new name in a 0711 folder itself", "", "home/new.bmp", nullptr,
       "Error writing file: Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunOptions options;
    const std::string cannot = run_as_other_user(dir, &options);
    if (!cannot.empty()) GTEST_SKIP() << cannot;
    make_folders(dir, images);
    if (*c.cwd != '\0') options.working_directory = dir / c.cwd;
    const std::string output =
        *c.cwd != '\0' ? std::string(c.output) : dir / c.output;
    const RunResult result =
        run_recolor(recolor_args(dir / "in.bmp", output), options);
    if (c.message == nullptr) {
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.err, "");
      const std::string written = dir / c.written;
      EXPECT_EQ(type_of(written), std::filesystem::file_type::regular);
      if (type_of(written) == std::filesystem::file_type::regular) {
        EXPECT_EQ(read_file(written), images.painted);
        EXPECT_EQ(stat_of(written).st_uid, kOther);
      }
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, c.message);
      EXPECT_EQ(read_file(dir / "home/public/image.bmp"), images.original);
    }
    EXPECT_EQ(type_of(dir / "home/latest.bmp"),
              std::filesystem::file_type::symlink);
    for (const char* folder :
         {"home", "home/public", "home/inner/deep", "drop", "shared"}) {
      EXPECT_FALSE(has_temporary_file(dir / folder)) << folder;
    }
  }
}

// A folder held as the working directory is entered by its name: one that
// another folder took the place of, between the look and the entry, is not
// saved into. Only a build that holds no such folder by a descriptor enters
// one.
#if !RECOLOR_HAVE_O_PATH && !RECOLOR_HAVE_O_SEARCH
TEST(SearchOnlyFolders, AFolderPutInPlaceBeforeItIsEnteredIsNotSavedInto) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  if (!tool_emulator().empty()) GTEST_SKIP() << "strace would trace qemu-user";
  const Images images;
  TempDir dir;
  TempDir logs;
  RunOptions options;
  const std::string cannot = run_as_other_user(dir, &options);
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  make_folders(dir, images);
  ASSERT_EQ(mkdir((dir / "home/decoy").c_str(), 0711), 0);
  ASSERT_EQ(mkdir((dir / "home/decoy/deep").c_str(), 0755), 0);
  ASSERT_EQ(chown((dir / "home/decoy/deep").c_str(), kOther, kOther), 0);
  // While the entry into "inner" (the second) waits, the decoy takes its
  // name, moved by a shell of its own, which the traced process does not
  // wait for.
  const std::string log = logs / "strace.log";
  const std::string home = dir / "home";
  const std::vector<std::string> tool = options.prefix;
  options.prefix = strace_prefix(
      log, "inject=chdir:delay_enter=500000:when=2",
      "((for i in $(seq 500); do grep -q 'chdir(\"inner\"' " + log +
          " 2>/dev/null && break; sleep 0.01; done; mv " + home + "/inner " +
          home + "/gone && mv " + home + "/decoy " + home + "/inner) &);");
  options.prefix.insert(options.prefix.end(), tool.begin(), tool.end());
  const RunResult result = run_recolor(
      recolor_args(dir / "in.bmp", dir / "home/inner/deep/new.bmp"), options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Error writing file: Resource temporarily unavailable\n");
  ASSERT_EQ(type_of(dir / "home/gone"), std::filesystem::file_type::directory)
      << read_text(log);
  expect_only_in(dir / "home/inner/deep", {});
  expect_only_in(dir / "home/gone/deep", {});
}
#endif

}  // namespace
