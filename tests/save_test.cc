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

// Outputs that cannot be written: the save fails with the message of its
// cause, and the folder and the output stay as they were.
struct Unwritable {
  const char* name;
  bool link_or_device;  // one that the system may not be able to make
  // Makes the output in the folder and returns its path; or sets `cannot`
  // to why the system cannot make it.
  std::function<std::string(const TempDir&, std::string* cannot)> make;
  const char* message;
};

const Unwritable kUnwritable[] = {
    {"folder that does not exist", false,
     [](const TempDir& dir, std::string*) { return dir / "missing/out.bmp"; },
     "Error writing file: No such file or directory\n"},
    {"a file used as a folder", false,
     [](const TempDir& dir, std::string*) { return dir / "in.bmp/out.bmp"; },
     "Error writing file: Not a directory\n"},
    {"output is a folder", false,
     [](const TempDir& dir, std::string*) {
       std::filesystem::create_directory(fs_path(dir / "folder"));
       return dir / "folder";
     },
     "Error writing file: Is a directory\n"},
    {"link to nothing", true,
     [](const TempDir& dir, std::string* cannot) {
       std::error_code error;
       std::filesystem::create_symlink("nowhere.bmp", fs_path(dir / "link.bmp"),
                                       error);
       if (error) *cannot = "no link can be made: " + error.message();
       return dir / "link.bmp";
     },
     "Error writing file: No such file or directory\n"},
    {"full device", true,
     [](const TempDir& dir, std::string* cannot) {
       *cannot = make_full_device(dir / "full");
       return dir / "full";
     },
     "Error writing file: No space left on device\n"},
};

// Runs the rows of kUnwritable that are links or devices, or the others.
void expect_unwritable_outputs_kept(bool links_and_devices) {
  const Images images;
  for (const Unwritable& c : kUnwritable) {
    if (c.link_or_device != links_and_devices) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    std::string cannot;
    const std::string output = c.make(dir, &cannot);
    if (!cannot.empty()) {
      skip_case(c.name, cannot);
      continue;
    }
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

TEST(Save, OutputsThatCannotBeWrittenFailAndStayAsTheyWere) {
  expect_unwritable_outputs_kept(false);
}

TEST(Save, LinksAndDevicesThatCannotBeWrittenFailAndStayAsTheyWere) {
  expect_unwritable_outputs_kept(true);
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
