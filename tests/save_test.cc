// How the output is written, on every system: a file is replaced whole or
// not at all, and an output that cannot be written fails and stays as it
// was. Each system's own cases are in save_posix_test.cc and
// save_windows_test.cc.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

// The file type of `path` itself (a link is a link), not_found when there is
// nothing there.
std::filesystem::file_type type_of(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(fs_path(path), error).type();
}

TEST(Save, OutputsThatCannotBeWrittenFailAndStayAsTheyWere) {
  const Images images;
  const struct {
    const char* name;
    // Makes the output in the folder and returns its path.
    std::function<std::string(const TempDir&)> make;
    const char* message;
  } cases[] = {
      {"folder that does not exist",
       [](const TempDir& dir) { return dir / "missing/out.bmp"; },
       "Error writing file: No such file or directory\n"},
      {"a file used as a folder",
       [](const TempDir& dir) { return dir / "in.bmp/out.bmp"; },
       "Error writing file: Not a directory\n"},
      {"output is a folder",
       [](const TempDir& dir) {
         std::filesystem::create_directory(fs_path(dir / "folder"));
         return dir / "folder";
       },
       "Error writing file: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    const std::string output = c.make(dir);
    const std::vector<std::string> before = dir.entries();
    const std::filesystem::file_type output_type = type_of(output);

    const RunResult result = run_recolor(recolor_args(dir / "in.bmp", output));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(read_file(dir / "in.bmp"), images.original);
    EXPECT_EQ(type_of(output), output_type);
  }
}

// Large outputs are handed to the writer in pieces, encoded in the order of
// the file while the pieces before them are being written: the picture is
// more than one piece and no whole number of blocks, bottom-up and
// top-down. What each system's writer does when the system refuses part of
// that is in save_posix_test.cc.
TEST(Save, LargeFilesAreWrittenWhole) {
  for (const bool top_down : {false, true}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    const Images images = large_images(top_down);
    ASSERT_GT(images.original.size(), kOutputPieceSize);
    TempDir dir;
    write_file(dir / "image.bmp", images.original);
    const RunResult result =
        run_recolor(recolor_args(dir / "image.bmp", dir / "image.bmp"));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "image.bmp"), images.painted);
    expect_only_in(dir.path(), {"image.bmp"});
  }
}

}  // namespace
