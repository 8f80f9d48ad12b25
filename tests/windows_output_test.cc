// Windows: what an output is comes from what its name opens, never from how
// the name is spelled; and two names are taken for one file only when the
// system gives both an identity that can be trusted.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

using Args = std::vector<std::string>;

// A 24-bit image with pure red at its bottom-left corner, and the file that
// painting that pixel blue gives.
struct Images {
  BmpShape shape;
  Bytes original, painted;
  Images() {
    shape.width = 7;
    shape.height = 5;
    shape.trailing_bytes = 3;
    for (uint32_t y = 0; y < shape.height; ++y) {
      for (uint32_t x = 0; x < shape.width; ++x) {
        shape.pixels.push_back(pattern_colour(x, y));
      }
    }
    shape.pixels[0] = Rgba{255, 0, 0, 0};
    original = build_bmp(shape);
    painted = original;
    paint_in_file(shape, painted, 0, 0, 0, 0, 255);
  }
};

Args paint_red_blue(const std::string& reference, const std::string& target,
                    const std::string& output) {
  return {reference, target, output, "255", "0", "0", "0", "0", "255"};
}

DWORD attributes_of(const std::string& path) {
  return GetFileAttributesW(fs_path(path).c_str());
}

std::string with_separator(std::string path, char separator) {
  std::replace(path.begin(), path.end(), '/', separator);
  std::replace(path.begin(), path.end(), '\\', separator);
  return path;
}

// How a full path is spelled for the system.
struct Spelling {
  const char* name;
  const char* prefix;
  char separator;
};

const Spelling kSpellings[] = {
    {"the device namespace", "\\\\.\\", '\\'},
    {"the device namespace with forward slashes", "//./", '/'},
    {"the extended form", "\\\\?\\", '\\'},
};

std::string spelled(const Spelling& spelling, const std::string& full_path) {
  return with_separator(spelling.prefix + full_path, spelling.separator);
}

// A file named through \\.\ is a file: replaced whole and atomically, made
// when it is new, and refused when it is read-only, as under its plain name.
TEST(WindowsOutput, FilesNamedInEveryNamespaceAreReplacedAsFiles) {
  const Images images;
  // Longer than the new file, so that one written over in place would keep
  // its tail.
  const Bytes longer(396, 'x');
  const struct {
    const char* name;
    bool exists;
    bool read_only;
  } cases[] = {
      {"over a longer file", true, false},
      {"a new name", false, false},
      {"a read-only file", true, true},
  };
  for (const Spelling& spelling : kSpellings) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << spelling.name);
      TempDir dir;  // a full path, from the system's temporary folder
      write_file(dir / "in.bmp", images.original);
      if (c.exists) write_file(dir / "out.bmp", longer);
      if (c.read_only) {
        ASSERT_TRUE(SetFileAttributesW(fs_path(dir / "out.bmp").c_str(),
                                       FILE_ATTRIBUTE_READONLY));
      }
      const RunResult result = run_recolor(paint_red_blue(
          dir / "in.bmp", dir / "in.bmp", spelled(spelling, dir / "out.bmp")));
      if (c.read_only) {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "Error writing file: Permission denied\n");
        EXPECT_EQ(read_file(dir / "out.bmp"), longer);
        EXPECT_NE(attributes_of(dir / "out.bmp") & FILE_ATTRIBUTE_READONLY, 0u);
      } else {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(file_exists(dir / "out.bmp"));
        if (file_exists(dir / "out.bmp")) {
          EXPECT_EQ(read_file(dir / "out.bmp"), images.painted);
        }
      }
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.bmp", "out.bmp"}));
    }
  }
}

// A device is written directly whichever way its name is spelled.
TEST(WindowsOutput, TheNullDeviceIsWrittenDirectlyInEveryNamespace) {
  const Images images;
  for (const Spelling& spelling : kSpellings) {
    SCOPED_TRACE(spelling.name);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    const RunResult result = run_recolor(paint_red_blue(
        dir / "in.bmp", dir / "in.bmp", spelled(spelling, "NUL")));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.bmp"});
  }
}

}  // namespace
