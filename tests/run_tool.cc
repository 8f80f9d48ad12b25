// What the tests' runner does the same on every system; each system's own
// half is in run_tool_posix.cc or run_tool_windows.cc.
#include "tests/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/temp_name.h"
#include "tests/bmp_fixture.h"

// Builds the images and command lines for runs of the tool and checks what a run left on disk. An
// Images object holds the file before and after painting, recolor_args asks the tool for that same
// change, and expect_success_or_message compares the output path with one or the other. On the
// failure path the file must already have held the original before the run, since it is expected
// back byte for byte.
void expect_success_or_message(const RunResult& result, const char* message,
                               const std::string& path, const Images& images) {
  if (message == nullptr) {
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(path), images.painted);
  } else {
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, message);
    EXPECT_EQ(read_file(path), images.original);
  }
}

std::string read_text(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  // A file that does not open leaves the stream without characters, so the result is empty; binary
  // mode keeps line endings as they are stored.
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

std::filesystem::file_type type_of(const std::string& path) {
  std::error_code error;
  // The overload with an error code reports a missing path through its type instead of throwing.
  return std::filesystem::symlink_status(fs_path(path), error).type();
}

std::vector<std::string> TempDir::entries() const { return list_folder(path_); }

std::string recolor_binary() { return RECOLOR_BINARY; }

const std::vector<std::string>& tool_emulator() {
  // RECOLOR_EMULATOR is the emulator's words, each a string literal and
  // each followed by a comma.
  static const std::vector<std::string> words = {
#ifdef RECOLOR_EMULATOR
      RECOLOR_EMULATOR
#endif
  };
  // Without RECOLOR_EMULATOR the list is empty; it is static, so the returned reference stays
  // valid.
  return words;
}

void skip_case(const std::string& name, const std::string& reason) {
  std::printf("case \"%s\" left out: %s\n", name.c_str(), reason.c_str());
}

namespace {

BmpShape small_shape() {
  BmpShape shape;
  shape.width = 7;
  shape.height = 5;
  shape.trailing_bytes = 3;
  return shape;
}

}  // namespace

Images::Images() : Images(small_shape(), {{0, 0}}) {}

Images::Images(const BmpShape& of,
               const std::vector<std::pair<uint32_t, uint32_t>>& reds)
    : shape(with_red_at(of, reds)) {
  original = build_bmp(shape);
  painted = original;
  for (const auto& at : reds) {
    // These values must stay equal to kBlue, the default paint colour of recolor_args, or the
    // expected file no longer matches.
    paint_in_file(shape, painted, at.first, at.second, 0, 0, 255);
  }
}

Images large_images(bool top_down) {
  BmpShape shape;
  shape.width = 1201;
  shape.height = 603;
  shape.top_down = top_down;
  shape.trailing_bytes = 5;
  // The last column is 1201 - 1 = 1200 and the last row 603 - 1 = 602; halved, they give the
  // middle, (600, 301).
  return Images(shape, {{0, 0}, {1200, 0}, {600, 301}, {0, 602}, {1200, 602}});
}

std::vector<std::string> recolor_args(const std::string& reference,
                                      const std::string& target,
                                      const std::string& output, Colour find,
                                      Colour paint) {
  std::vector<std::string> args = {reference, target, output};
  // The defaults append 255 0 0 0 0 255: the colour to find comes first.
  for (const Colour& colour : {find, paint}) {
    for (const int value : {colour.red, colour.green, colour.blue}) {
      args.push_back(std::to_string(value));
    }
  }
  return args;
}

std::vector<std::string> recolor_args(const std::string& input,
                                      const std::string& output) {
  return recolor_args(input, input, output);
}

std::vector<std::string> strace_prefix(const std::string& log,
                                       const std::string& inject,
                                       const std::string& shell_setup) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The second "sh" becomes $0, so "$@" starts at strace. A non-empty shell_setup must end with
  // its own separator, such as a semicolon, or exec would be read as part of it.
  return {"sh",
          "-c",
          "ulimit -c 0; " + shell_setup + " exec \"$@\"",
          "sh",
          "strace",
          "-f",
          "-o",
          log,
          "-E",
          std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
          "-e",
          inject};
}

bool has_temporary_file(const std::string& folder) {
  for (const std::string& name : list_folder(folder)) {
    // A name shorter than the prefix compares unequal.
    if (name.compare(0, std::strlen(kTempNamePrefix), kTempNamePrefix) == 0) {
      return true;
    }
  }
  return false;
}

void expect_only_in(const std::string& folder, std::vector<std::string> names) {
  // list_folder returns sorted names, so callers may give theirs in any order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(list_folder(folder), names) << folder;
}
