// End-to-end tests of the recolor command: the built binary run on small
// generated files.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

using Args = std::vector<std::string>;

// Runs the built recolor binary on files made in a temporary folder and compares its exit status,
// its two output streams and the files it leaves with what is expected. Input comes from BmpShape
// values through build_bmp, sometimes altered afterwards with damaged; the expected output is the
// same bytes with paint_in_file applied at known positions, so a stray change elsewhere in the
// file fails the test too. Refusals are rows of kFailureCases, run by one test, while painting and
// copying have tables inside their own tests.
const char kUsage[] =
    "Usage: recolor REFERENCE TARGET OUTPUT FIND_R FIND_G FIND_B NEW_R NEW_G "
    "NEW_B\n";

// Not a BMP and three bytes long, so a truncated or overwritten output cannot be mistaken for it.
const Bytes kOldOutput = {'o', 'l', 'd'};

// A valid file with `change` applied to its bytes.
Bytes damaged(const std::function<void(Bytes&)>& change,
              const BmpShape& shape = BmpShape()) {
  // The change gets a complete file and may alter its length; fields have to be set while the file
  // still reaches them, as put_le throws past the end.
  Bytes file = build_bmp(shape);
  change(file);
  return file;
}

// The returned function keeps copies of the arguments, so it can be stored and run later. The low
// byte goes first: set_field(28, 2, 24 << 8) writes 0 and then 24.
std::function<void(Bytes&)> set_field(uint64_t offset, int count,
                                      uint64_t value) {
  return [=](Bytes& file) { put_le(file, offset, count, value); };
}

std::function<void(Bytes&)> cut_to(size_t length) {
  return [=](Bytes& file) { file.resize(length); };
}

// The count must not exceed the file's length, or the unsigned subtraction wraps. Dropping 20
// bytes from the default 78 leaves the 54 header bytes and 4 bytes of pixels.
std::function<void(Bytes&)> drop_last(size_t count) {
  return [=](Bytes& file) { file.resize(file.size() - count); };
}

// One refusal to check. The files are made by a function rather than stored, because the folder is
// not known until the test runs and the same case is set up twice, in two folders.
struct FailureCase {
  std::string name;
  // Prepares the files in the folder and returns the arguments.
  std::function<Args(const TempDir&)> setup;
  // Compared with the whole of standard error, so it includes the line end.
  const char* message;
};

// Reference `reference`, a valid target, output out.bmp.
std::function<Args(const TempDir&)> bad_reference(const Bytes& reference) {
  // Capturing by value copies the bytes; the parameter may refer to a temporary that is gone by
  // the time the test runs.
  return [=](const TempDir& dir) {
    write_file(dir / "ref.bmp", reference);
    write_file(dir / "tgt.bmp", build_bmp(BmpShape()));
    return recolor_args(dir / "ref.bmp", dir / "tgt.bmp", dir / "out.bmp");
  };
}

// A valid reference, target `target`, output out.bmp.
std::function<Args(const TempDir&)> bad_target(const Bytes& target) {
  return [=](const TempDir& dir) {
    write_file(dir / "ref.bmp", build_bmp(BmpShape()));
    write_file(dir / "tgt.bmp", target);
    return recolor_args(dir / "ref.bmp", dir / "tgt.bmp", dir / "out.bmp");
  };
}

// One file `file`, image.bmp, as reference and target: by one name, or
// with a second link to it as the target.
std::function<Args(const TempDir&)> bad_one_file(const Bytes& file,
                                                 bool linked) {
  return [=](const TempDir& dir) {
    write_file(dir / "image.bmp", file);
    std::string target = dir / "image.bmp";
    if (linked) {
      std::error_code error;
      std::filesystem::create_hard_link(fs_path(target),
                                        fs_path(dir / "link.bmp"), error);
      if (error) ADD_FAILURE() << "cannot make a hard link: " << error;
      target = dir / "link.bmp";
    }
    return recolor_args(dir / "image.bmp", target, dir / "out.bmp");
  };
}

BmpShape sized(uint32_t width, uint32_t height) {
  BmpShape shape;
  shape.width = width;
  shape.height = height;
  return shape;
}

// A 3 x 2 file of `depth` bits with `compression` and the colour masks red,
// green and blue (alpha too when nonzero) after its 40-byte header; its
// pixels stored blue, green, red.
BmpShape with_masks(uint16_t depth, uint32_t compression, uint32_t red,
                    uint32_t green, uint32_t blue, uint32_t alpha = 0) {
  // pixel_bytes keeps its default whatever the masks say. That does not matter for a file that is
  // refused; one that is to be painted needs masks that agree with it, such as 0xFF0000, 0xFF00
  // and 0xFF.
  BmpShape shape;
  shape.depth = depth;
  return with_mask_fields(shape, compression, red, green, blue, alpha);
}

// `shape` with the compression field `compression`: its pixels as plain
// ones, as long as plain pixels need.
BmpShape compressed(uint32_t compression, BmpShape shape = BmpShape()) {
  // Nothing but the field at offset 30 changes, so the file keeps a full set of plain pixels and a
  // refusal cannot be due to its length.
  shape.compression = compression;
  return shape;
}

const std::vector<FailureCase> kFailureCases = [] {
  std::vector<FailureCase> cases = {
    {"no arguments", [](const TempDir&) { return Args{}; }, kUsage},
    {"eight arguments",
     [](const TempDir& dir) {
       write_file(dir / "ref.bmp", build_bmp(BmpShape()));
       Args args =
           recolor_args(dir / "ref.bmp", dir / "ref.bmp", dir / "out.bmp");
       args.pop_back();
       return args;
     },
     kUsage},
    {"missing reference",
     [](const TempDir& dir) {
       write_file(dir / "tgt.bmp", build_bmp(BmpShape()));
       return recolor_args(dir / "none.bmp", dir / "tgt.bmp", dir / "out.bmp");
     },
     "Error opening file: No such file or directory\n"},
    {"missing target",
     [](const TempDir& dir) {
       write_file(dir / "ref.bmp", build_bmp(BmpShape()));
       return recolor_args(dir / "ref.bmp", dir / "none.bmp", dir / "out.bmp");
     },
     "Error opening file: No such file or directory\n"},
    {"reference is a folder",
     [](const TempDir& dir) {
       std::filesystem::create_directory(fs_path(dir / "folder"));
       write_file(dir / "tgt.bmp", build_bmp(BmpShape()));
       return recolor_args(dir / "folder", dir / "tgt.bmp", dir / "out.bmp");
     },
     "There was a problem reading the file\n"},
#ifndef _WIN32  // Windows has no FIFOs
    {"reference is a FIFO with no writer",
     [](const TempDir& dir) {
       mkfifo((dir / "fifo").c_str(), 0600);
       write_file(dir / "tgt.bmp", build_bmp(BmpShape()));
       return recolor_args(dir / "fifo", dir / "tgt.bmp", dir / "out.bmp");
     },
     "There was a problem reading the file\n"},
#endif
    {"reference longer than 2^32 - 1 bytes",
     [](const TempDir& dir) {
       write_file(dir / "huge.bmp", build_bmp(BmpShape()));
       // Sparse: no data is written.
       std::error_code error;
       std::filesystem::resize_file(fs_path(dir / "huge.bmp"),
                                    uint64_t{1} << 32, error);
       if (error) ADD_FAILURE() << "cannot extend the file: " << error;
       write_file(dir / "tgt.bmp", build_bmp(BmpShape()));
       return recolor_args(dir / "huge.bmp", dir / "tgt.bmp", dir / "out.bmp");
     },
     "There was a problem reading the file\n"},
    // One file as reference and target fails as the reference, before
    // the target is looked at.
    {"truncated file as both", bad_one_file(damaged(drop_last(5)), false),
     "Truncated pixel data\n"},
    {"truncated file as both, by a second link",
     bad_one_file(damaged(drop_last(5)), true), "Truncated pixel data\n"},
    {"compressed file as both, by a second link",
     bad_one_file(build_bmp(compressed(1)), true),
     "Unsupported compression\n"},
    {"empty file as both, by a second link", bad_one_file({}, true),
     "Invalid file type\n"},
    {"empty reference", bad_reference({}), "Invalid file type\n"},
    {"one byte", bad_reference({'B'}), "Invalid file type\n"},
    {"signature MB", bad_reference(damaged(set_field(0, 2, 'M' | 'B' << 8))),
     "Invalid file type\n"},
    {"bad signature and bad depth", bad_reference(damaged([](Bytes& file) {
       file[0] = 'X';
       put_le(file, 28, 2, 8);
     })),
     "Invalid file type\n"},
    {"signature alone", bad_reference({'B', 'M'}), "Truncated file header\n"},
    {"29 header bytes", bad_reference(damaged(cut_to(29))),
     "Truncated file header\n"},
    {"8 bits per pixel", bad_reference(damaged(set_field(28, 2, 8))),
     "Invalid file depth\n"},
    {"16 bits per pixel", bad_reference(damaged(set_field(28, 2, 16))),
     "Invalid file depth\n"},
    {"0 bits per pixel", bad_reference(damaged(set_field(28, 2, 0))),
     "Invalid file depth\n"},
    {"24 in the high byte of the depth",
     bad_reference(damaged(set_field(28, 2, 24 << 8))), "Invalid file depth\n"},
    {"bad depth and zero width", bad_reference(damaged([](Bytes& file) {
       put_le(file, 28, 2, 1);
       put_le(file, 18, 4, 0);
     })),
     "Invalid file depth\n"},
    {"30 header bytes only, bad depth", bad_reference(damaged([](Bytes& file) {
       file.resize(30);
       put_le(file, 28, 2, 4);
     })),
     "Invalid file depth\n"},
    // What cannot be painted safely, tested after the depth and before the
    // dimensions and the length: a compressed file is named so rather than
    // taken for a truncated plain one.
    {"compression 1 (RLE8)", bad_reference(build_bmp(compressed(1))),
     "Unsupported compression\n"},
    {"compression 2 (RLE4)", bad_reference(build_bmp(compressed(2))),
     "Unsupported compression\n"},
    {"compression 4 (JPEG, or OS/2's RLE24), 32-bit",
     bad_reference(build_bmp(compressed(4, with_masks(32, 4, 0, 0, 0)))),
     "Unsupported compression\n"},
    {"compression 5 (PNG) in a version 5 header",
     bad_reference(build_bmp(compressed(5, [] {
       BmpShape shape;
       shape.info_size = 124;
       return shape;
     }()))),
     "Unsupported compression\n"},
    {"compression 1, pixels shorter than plain ones",
     bad_reference(damaged(drop_last(20), compressed(1))),
     "Unsupported compression\n"},
    {"compression 1 and zero width",
     bad_reference(damaged(set_field(18, 4, 0), compressed(1))),
     "Unsupported compression\n"},
    {"compression 1 and 8 bits per pixel",
     bad_reference(damaged(set_field(28, 2, 8), compressed(1))),
     "Invalid file depth\n"},
    {"10-10-10-2 masks",
     bad_reference(
         build_bmp(with_masks(32, 3, 0x3FF00000, 0x000FFC00, 0x000003FF))),
     "Unsupported colour masks\n"},
    {"5-6-5 masks in a 32-bit file",
     bad_reference(build_bmp(with_masks(32, 3, 0xF800, 0x07E0, 0x001F))),
     "Unsupported colour masks\n"},
    {"10-10-10-2 masks, BI_ALPHABITFIELDS",
     bad_reference(build_bmp(with_masks(32, 6, 0x3FF00000, 0x000FFC00,
                                        0x000003FF, 0xC0000000))),
     "Unsupported colour masks\n"},
    {"red and green masks on the same byte",
     bad_reference(build_bmp(with_masks(32, 3, 0xFF0000, 0xFF0000, 0xFF))),
     "Unsupported colour masks\n"},
    {"a mask of no bits",
     bad_reference(build_bmp(with_masks(32, 3, 0xFF0000, 0, 0xFF))),
     "Unsupported colour masks\n"},
    {"24-bit masks in R,G,B order",
     bad_reference(build_bmp(with_masks(24, 3, 0xFF, 0xFF00, 0xFF0000))),
     "Unsupported colour masks\n"},
    {"24-bit mask on the byte past the pixel",
     bad_reference(build_bmp(with_masks(24, 3, 0xFF000000, 0xFF00, 0xFF))),
     "Unsupported colour masks\n"},
    {"masks cut off by the end of the file",
     // 1 x 1 at 32 bits, 58 bytes: the blue mask would end at byte 66.
     bad_reference(build_bmp(compressed(3, [] {
       BmpShape shape = sized(1, 1);
       shape.depth = 32;
       return shape;
     }()))),
     "Unsupported colour masks\n"},
    {"bad masks and zero width",
     bad_reference(damaged(set_field(18, 4, 0),
                           with_masks(32, 3, 0xF800, 0x07E0, 0x001F))),
     "Unsupported colour masks\n"},
    {"zero width", bad_reference(damaged(set_field(18, 4, 0))),
     "Invalid image dimensions\n"},
    {"width 2^31", bad_reference(damaged(set_field(18, 4, 0x80000000u))),
     "Invalid image dimensions\n"},
    {"width -1", bad_reference(damaged(set_field(18, 4, 0xFFFFFFFFu))),
     "Invalid image dimensions\n"},
    {"zero height", bad_reference(damaged(set_field(22, 4, 0))),
     "Invalid image dimensions\n"},
    {"height -2^31", bad_reference(damaged(set_field(22, 4, 0x80000000u))),
     "Invalid image dimensions\n"},
    {"zero width in a file cut after the header",
     bad_reference(damaged([](Bytes& file) {
       put_le(file, 18, 4, 0);
       file.resize(30);
     })),
     "Invalid image dimensions\n"},
    {"width 2^31 - 1 in a small file",
     bad_reference(damaged(set_field(18, 4, 0x7FFFFFFF))),
     "Truncated pixel data\n"},
    {"height 2^31 - 1 in a small file",
     bad_reference(damaged(set_field(22, 4, 0x7FFFFFFF))),
     "Truncated pixel data\n"},
    {"height -(2^31 - 1) in a small file",
     bad_reference(damaged(set_field(22, 4, 0x80000001u))),
     "Truncated pixel data\n"},
    {"both dimensions 2^31 - 1, 32-bit", bad_reference(damaged([](Bytes& file) {
       put_le(file, 18, 4, 0x7FFFFFFF);
       put_le(file, 22, 4, 0x7FFFFFFF);
       put_le(file, 28, 2, 32);
     })),
     "Truncated pixel data\n"},
    {"pixel offset past the end",
     bad_reference(damaged(set_field(10, 4, 0xFFFFFFFFu))),
     "Truncated pixel data\n"},
    {"pixel offset one byte too far",
     // 3 x 2 at 24 bits: the last pixel byte is 54 + 12 + 9 - 1 = 74, in a
     // file of 54 + 24 bytes; from offset 58 on it would be at 78.
     bad_reference(damaged(set_field(10, 4, 58))), "Truncated pixel data\n"},
    {"header only", bad_reference(damaged(cut_to(54))),
     "Truncated pixel data\n"},
    {"last pixel byte missing",
     // Width 4 has no row padding: the file ends with the last pixel byte.
     bad_reference(damaged(drop_last(1), sized(4, 2))),
     "Truncated pixel data\n"},
    {"32-bit file missing its last fourth byte",
     bad_reference(damaged(drop_last(1),
                           [] {
                             BmpShape shape;
                             shape.depth = 32;
                             return shape;
                           }())),
     "Truncated pixel data\n"},
    {"bad reference, missing target",
     [](const TempDir& dir) {
       write_file(dir / "ref.bmp", damaged(set_field(28, 2, 8)));
       return recolor_args(dir / "ref.bmp", dir / "none.bmp", dir / "out.bmp");
     },
     "Invalid file depth\n"},
    {"bad target", bad_target(damaged(set_field(28, 2, 16))),
     "Invalid file depth\n"},
    {"truncated target", bad_target(damaged(drop_last(5))),
     "Truncated pixel data\n"},
    {"compressed target", bad_target(build_bmp(compressed(4))),
     "Unsupported compression\n"},
    {"target with 5-6-5 masks",
     bad_target(build_bmp(with_masks(32, 3, 0xF800, 0x07E0, 0x001F))),
     "Unsupported colour masks\n"},
    {"target narrower", bad_target(build_bmp(sized(2, 2))),
     "Target image is smaller than the reference image\n"},
    {"target lower", bad_target(build_bmp(sized(3, 1))),
     "Target image is smaller than the reference image\n"},
    {"target wider but lower", bad_target(build_bmp(sized(9, 1))),
     "Target image is smaller than the reference image\n"},
  };
  // A 32-bit file with the standard masks (red 0xff0000, green 0xff00, blue
  // 0xff), cut at every length from the end of the 40-byte header to the end
  // of the blue mask at byte 66: a mask not wholly in the file is refused,
  // never read past the file's end. Cut inside the blue mask, its bytes
  // there (ff, 00, 00) and zeros past the end would read as a valid mask.
  const Bytes masked = build_bmp(with_masks(32, 3, 0xFF0000, 0xFF00, 0xFF));
  // At 66 bytes the three masks are complete and accepted, and the check moves on to the pixels,
  // whose 2 rows of 12 bytes are missing; hence the other message for the last length.
  for (size_t length = 54; length <= 66; ++length) {
    cases.push_back(
        {"standard masks, file cut to " + std::to_string(length) + " bytes",
         bad_reference(Bytes(masked.begin(), masked.begin() + length)),
         length < 66 ? "Unsupported colour masks\n"
                     : "Truncated pixel data\n"});
  }
  return cases;
}();

// Every failure: status 1, one line on standard error, nothing on standard
// output, and the output neither created nor, when it exists, touched.
TEST(Failures, EndWithTheirMessageAndLeaveTheOutputAlone) {
  for (const FailureCase& c : kFailureCases) {
    // The two rounds catch different slips: an output created too early shows in a folder without
    // one, while a truncated one needs a file that is already there.
    for (const bool output_exists : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.name << (output_exists ? ", output exists" : ""));
      TempDir dir;
      // The inputs and the old output have to be in place before the folder is listed; otherwise
      // they would count as files that the tool added.
      const Args args = c.setup(dir);
      if (output_exists) write_file(dir / "out.bmp", kOldOutput);
      const std::vector<std::string> before = dir.entries();

      const RunResult result = run_recolor(args);
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, c.message);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(dir.entries(), before);
      if (output_exists) {
        EXPECT_EQ(read_file(dir / "out.bmp"), kOldOutput);
      }
    }
  }
}

// Gives the tool less address space than its input needs and expects status 1, the one-line
// message and no output file. Where the limit cannot be applied, the test is skipped before a file
// is made.
TEST(Failures, MemoryThatCannotBeHadEndsWithOutOfMemory) {
#ifdef RECOLOR_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
#ifdef _WIN32
  GTEST_SKIP() << "the address-space limit is set with setrlimit (POSIX)";
#endif
  if (!tool_emulator().empty()) {
    GTEST_SKIP() << "qemu-user ignores the address-space limit";
  }
  const struct {
    const char* name;
    std::function<void(const std::string& path)> make;
  } cases[] = {
      // 24 MB of file and 32 MB of grid.
      {"4000 x 2000 pixels",
       [](const std::string& path) {
         // 4000 pixels are 12000 bytes, a multiple of four, so the file has 54 + 24,000,000 bytes
         // and no padding. The limit of 50,331,648 bytes is above that; file and grid together go
         // past it.
         write_file(path, build_bmp(sized(4000, 2000)));
       }},
      // Past 2^31 bytes, where a 32-bit system without 64-bit file offsets
      // could not even open it. Sparse: no data is written.
      {"a file of 3 GiB",
       [](const std::string& path) {
         write_file(path, build_bmp(BmpShape()));
         std::error_code error;
         // 3 * 2^30 is above 2^31 but below 2^32, so the length limit of 2^32 - 1 bytes does not
         // refuse the file before memory is asked for.
         std::filesystem::resize_file(fs_path(path), uint64_t{3} << 30, error);
         if (error) ADD_FAILURE() << "cannot extend the file: " << error;
       }},
  };
  for (const auto& c : cases) {
    // Neither fits in 48 MB of address space.
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / "big.bmp");
    RunOptions options;
    options.address_space_limit = 48l << 20;
    const RunResult result = run_recolor(
        recolor_args(dir / "big.bmp", dir / "big.bmp", dir / "out.bmp"),
        options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Out of memory\n");
    EXPECT_FALSE(file_exists(dir / "out.bmp"));
  }
}

TEST(Options, HelpAndVersionAnswerOnStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const RunResult result = run_recolor({option});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // rfind from position 0 looks at the start alone, so a result of 0 means that the help begins
    // with the usage line.
    EXPECT_EQ(result.out.rfind(kUsage, 0), 0u) << result.out;
    EXPECT_GT(result.out.size(), sizeof(kUsage) + 100);
  }
  const RunResult version = run_recolor({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "recolor " RECOLOR_VERSION "\n");
}

// Standard output is a pipe whose reader has gone: a write error, named as
// the C library of Linux names it on every system.
TEST(Options, HelpAndVersionIntoAPipeWithoutAReaderAreAWriteError) {
  RunOptions options;
  options.output_reader_gone = true;
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const RunResult result = run_recolor({option}, options);
    EXPECT_EQ(result.exit_status, 1);
    // On POSIX systems a write to such a pipe raises SIGPIPE, which ends a process by default.
    // Signal 0 shows that the tool got the error from the write and exited by itself.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.err, "Error writing file: Broken pipe\n");
  }
}

// Saving without painting gives back the input byte for byte, whatever it
// holds outside the pixels.
TEST(RoundTrip, UnpaintedFilesComeBackByteForByte) {
  const struct {
    const char* name;
    std::function<void(BmpShape&)> shape;
    // Stays within the padding of the last stored row: at width 3 a row is 9 pixel bytes and 3 of
    // padding, so a cut of 3 leaves the pixels whole. Such files are accepted, unlike those that
    // lose a pixel byte.
    size_t cut = 0;  // bytes cut off the end of the built file
  } cases[] = {
      {"1 x 1", [](BmpShape& s) { s.width = s.height = 1; }},
      {"width 1, padded", [](BmpShape& s) { s.width = 1; }},
      {"width 2, padded", [](BmpShape& s) { s.width = 2; }},
      {"width 3, padded", [](BmpShape& s) { s.width = 3; }},
      {"width 4, unpadded", [](BmpShape& s) { s.width = 4; }},
      {"width 5, padded", [](BmpShape& s) { s.width = 5; }},
      {"zero padding bytes", [](BmpShape& s) { s.patterned_padding = false; }},
      {"32-bit", [](BmpShape& s) { s.depth = 32; }},
      {"top-down 24-bit", [](BmpShape& s) { s.top_down = true; }},
      {"top-down 32-bit",
       [](BmpShape& s) {
         s.top_down = true;
         s.depth = 32;
       }},
      {"palette bytes", [](BmpShape& s) { s.palette_bytes = 1024; }},
      {"odd gap before the pixels", [](BmpShape& s) { s.gap_bytes = 7; }},
      {"trailing bytes", [](BmpShape& s) { s.trailing_bytes = 13; }},
      {"version 4 header", [](BmpShape& s) { s.info_size = 108; }},
      {"version 5 header with a profile after the pixels",
       [](BmpShape& s) {
         s.info_size = 124;
         s.depth = 32;
         s.trailing_bytes = 600;
       }},
      {"last row's padding cut short", [](BmpShape& s) { s.width = 1; }, 1},
      {"last row's padding cut off", [](BmpShape& s) { s.width = 3; }, 3},
      {"top-down, last row's padding cut",
       [](BmpShape& s) {
         // A row has 6 pixel bytes and 2 of padding. In a top-down file the last stored row is the
         // bottom one, y = 0, so the cut falls behind a different picture row than in the two
         // cases above.
         s.width = 2;
         s.top_down = true;
       },
       2},
  };
  for (const auto& c : cases) {
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.name << (in_place ? ", in place" : ""));
      BmpShape shape;
      c.shape(shape);
      Bytes file = build_bmp(shape);
      // The shortened bytes are the expected result as well, so an output with its padding
      // restored would fail.
      file.resize(file.size() - c.cut);
      TempDir dir;
      write_file(dir / "in.bmp", file);
      // In place, the output replaces the very file it was read from. Both rounds start from a new
      // folder, so neither affects the other.
      const std::string output = in_place ? dir / "in.bmp" : dir / "out.bmp";
      // The pattern never shows pure red.
      const RunResult result =
          run_recolor(recolor_args(dir / "in.bmp", dir / "in.bmp", output));
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(read_file(output), file);
    }
  }
}

// Odd values in fields that the tool does not interpret have to be carried over and must not lead
// to a refusal.
TEST(RoundTrip, HeaderFieldsThatAreNotReadStayAsTheyWere) {
  Bytes file = build_bmp(BmpShape());
  put_le(file, 2, 4, 0xDEADBEEF);   // file size
  put_le(file, 14, 4, 12345);       // information header size
  put_le(file, 26, 2, 7);           // planes
  put_le(file, 30, 4, 0x9900C7C7);  // compression: no known value, plain
  TempDir dir;
  write_file(dir / "in.bmp", file);
  // The six pixels have reds 0, 37, 74, 11, 48 and 85, so the sought colour 1, 2, 3 is not among
  // them and a plain copy is expected. The two arguments after the ninth make no difference.
  const RunResult result =
      run_recolor({dir / "in.bmp", dir / "in.bmp", dir / "out.bmp", "1", "2",
                   "3", "4", "5", "6", "ignored", "arguments"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(dir / "out.bmp"), file);
}

// Paints a file onto itself. At width 5 a 24-bit row has 15 pixel bytes and 1 of padding, while a
// 32-bit row of 20 has none, so a wrong row length shows from the second row on.
TEST(Paint, SameFileInPlaceTurnsRedToBlueAndNothingElse) {
  for (const uint16_t depth : {24, 32}) {
    SCOPED_TRACE(testing::Message() << depth << "-bit");
    BmpShape shape = sized(5, 3);
    shape.depth = depth;
    shape.trailing_bytes = 4;
    // Three corners and an inner pixel, so a mistake at the first or last row or column shows.
    shape = with_red_at(shape, {{0, 0}, {4, 0}, {2, 1}, {4, 2}});
    // Serves first as the input, then becomes the expected file when the same positions are
    // painted below.
    Bytes expected = build_bmp(shape);
    TempDir dir;
    write_file(dir / "image.bmp", expected);

    const RunResult result = run_recolor(
        recolor_args(dir / "image.bmp", dir / "image.bmp", dir / "image.bmp"));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    for (const auto& at : {std::make_pair(0u, 0u), std::make_pair(4u, 0u),
                           std::make_pair(2u, 1u), std::make_pair(4u, 2u)}) {
      paint_in_file(shape, expected, at.first, at.second, 0, 0, 255);
    }
    EXPECT_EQ(read_file(dir / "image.bmp"), expected);
    // Painting in place must leave no helper file next to the image.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"image.bmp"});
  }
}

// How a run names one file as both reference and target, in a folder that
// holds it as image.bmp: the reference's and the target's names, and the
// output's; "" when this system cannot make the names (for skip_case).
struct OneFileNames {
  std::string reference, target, output;
  RunOptions options;
};

// One file named as reference and target, by one name or by two (a second
// link, another spelling of its path, a symbolic link; the output the file
// itself too), gives byte for byte what a separate copy of it as the
// reference gives, in shapes where painting in place could go wrong: rows
// with padding, 32-bit pixels with their fourth byte, colour masks,
// top-down rows, the new colour equal to the one found, and a picture of
// more than one piece of the output.
TEST(Paint, OneFileByAnyNameGivesWhatASeparateCopyGives) {
  const std::vector<std::pair<uint32_t, uint32_t>> reds = {
      {0, 0}, {4, 0}, {1, 1}, {2, 1}, {4, 2}};
  BmpShape padded = sized(5, 3);
  padded.trailing_bytes = 3;
  BmpShape deep = padded;
  deep.depth = 32;
  BmpShape top_down = padded;
  top_down.top_down = true;
  const Images large = large_images(true);
  const struct {
    const char* name;
    BmpShape shape;
    Colour paint;
  } shapes[] = {
      {"24-bit, padded rows", with_red_at(padded, reds), kBlue},
      {"32-bit", with_red_at(deep, reds), kBlue},
      {"32-bit, A,B,G,R masks",
       with_red_at(with_byte_masks(padded, 3, 2, 1), reds), kBlue},
      {"top-down", with_red_at(top_down, reds), kBlue},
      {"new colour the colour found", with_red_at(padded, reds), kPureRed},
      {"more than one output piece, top-down", large.shape, kBlue},
  };
  const struct {
    const char* name;
    std::function<std::string(const TempDir&, OneFileNames*)> make;
  } namings[] = {
      {"one name",
       [](const TempDir& dir, OneFileNames* names) {
         names->reference = names->target = dir / "image.bmp";
         return "";
       }},
      {"the output the file itself too",
       [](const TempDir& dir, OneFileNames* names) {
         names->reference = names->target = names->output = dir / "image.bmp";
         return "";
       }},
      {"a hard link as the reference",
       [](const TempDir& dir, OneFileNames* names) {
         std::error_code error;
         std::filesystem::create_hard_link(fs_path(dir / "image.bmp"),
                                           fs_path(dir / "link.bmp"), error);
         names->reference = dir / "link.bmp";
         names->target = dir / "image.bmp";
         return error ? "no hard link here: " + error.message() : "";
       }},
      {"folder/./image.bmp against folder/image.bmp",
       [](const TempDir& dir, OneFileNames* names) {
         names->reference = dir / "./image.bmp";
         names->target = dir / "image.bmp";
         return "";
       }},
#ifndef _WIN32  // the runner starts Windows' tool in the test's folder only
      {"./image.bmp against image.bmp, in the folder",
       [](const TempDir& dir, OneFileNames* names) {
         names->reference = "./image.bmp";
         names->target = "image.bmp";
         names->output = "out.bmp";
         names->options.working_directory = dir.path();
         return "";
       }},
#endif
      {"a symbolic link as the target",
       [](const TempDir& dir, OneFileNames* names) {
         std::error_code error;
         std::filesystem::create_symlink("image.bmp", fs_path(dir / "sym.bmp"),
                                         error);
         names->reference = dir / "image.bmp";
         names->target = dir / "sym.bmp";
         return error ? "no symbolic link here: " + error.message() : "";
       }},
  };
  for (const auto& shape : shapes) {
    const Bytes original = build_bmp(shape.shape);
    // What a separate copy as the reference gives: two files, two records.
    Bytes expected;
    {
      TempDir dir;
      write_file(dir / "image.bmp", original);
      write_file(dir / "copy.bmp", original);
      const RunResult result =
          run_recolor(recolor_args(dir / "copy.bmp", dir / "image.bmp",
                                   dir / "out.bmp", kPureRed, shape.paint));
      ASSERT_EQ(result.exit_status, 0) << shape.name << ": " << result.err;
      expected = read_file(dir / "out.bmp");
      EXPECT_EQ(expected == original, shape.paint.red == kPureRed.red)
          << shape.name << ": the copy's run painted nothing";
    }
    for (const auto& naming : namings) {
      const std::string row = std::string(shape.name) + ", " + naming.name;
      SCOPED_TRACE(row);
      TempDir dir;
      write_file(dir / "image.bmp", original);
      OneFileNames names;
      names.output = dir / "out.bmp";
      const std::string cannot = naming.make(dir, &names);
      if (!cannot.empty()) {
        skip_case(row, cannot);
        continue;
      }
      const RunResult result =
          run_recolor(recolor_args(names.reference, names.target, names.output,
                                   kPureRed, shape.paint),
                      names.options);
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, "");
      const bool over_input = names.output == names.target;
      EXPECT_EQ(read_file(dir / (over_input ? "image.bmp" : "out.bmp")),
                expected);
      if (!over_input) {
        EXPECT_EQ(read_file(dir / "image.bmp"), original);
      }
    }
  }
}

// A mask steers the painting of another image: positions line up from the
// bottom-left corner, whatever the depths and orientations.
TEST(Paint, MaskPaintsTheTargetAtTheMasksPositions) {
  // Flipping or transposing this set gives a different one, so exchanged rows or columns cannot go
  // unnoticed.
  const std::vector<std::pair<uint32_t, uint32_t>> reds = {
      {0, 0}, {1, 0}, {2, 1}, {0, 2}};
  const struct {
    const char* name;
    uint16_t mask_depth;
    bool mask_top_down;
    uint16_t target_depth;
    bool target_top_down;
    uint32_t target_width, target_height;
  } cases[] = {
      {"24 on 24", 24, false, 24, false, 3, 3},
      {"24 on 32", 24, false, 32, false, 3, 3},
      {"32 on 24", 32, false, 24, false, 3, 3},
      {"32 on 32", 32, false, 32, false, 3, 3},
      {"bottom-up on top-down", 24, false, 24, true, 3, 3},
      {"top-down on bottom-up", 32, true, 24, false, 3, 3},
      {"on a larger target", 24, false, 32, false, 6, 5},
      {"top-down on a larger top-down target", 24, true, 24, true, 4, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BmpShape mask_spec = sized(3, 3);
    mask_spec.depth = c.mask_depth;
    mask_spec.top_down = c.mask_top_down;
    mask_spec = with_red_at(mask_spec, reds);
    BmpShape target_spec = sized(c.target_width, c.target_height);
    target_spec.depth = c.target_depth;
    // In the last case, position (0, 2) is stored row 0 of the 3-row mask, at offset 54, but row 4
    // of the 7-row target, at 54 + 4 * 12 = 102.
    target_spec.top_down = c.target_top_down;
    Bytes expected = build_bmp(target_spec);
    TempDir dir;
    write_file(dir / "mask.bmp", build_bmp(mask_spec));
    write_file(dir / "target.bmp", expected);

    const RunResult result =
        run_recolor(recolor_args(dir / "mask.bmp", dir / "target.bmp",
                                 dir / "out.bmp", kPureRed, {10, 20, 30}));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // The fourth byte of a painted 32-bit pixel stays as it was.
    for (const auto& at : reds) {
      paint_in_file(target_spec, expected, at.first, at.second, 10, 20, 30);
    }
    EXPECT_EQ(read_file(dir / "out.bmp"), expected);
    EXPECT_EQ(read_file(dir / "mask.bmp"), build_bmp(mask_spec));
  }
}

// Where the header's colour masks put red, green and blue, those bytes are
// compared and painted, in the reference and the target each by its own
// masks; the byte left over (alpha) is kept. Fields that declare nothing
// are read as plain pixels. Each file has pure red at the same positions;
// the bytes that hold it differ from file to file.
TEST(Paint, ColourMasksSayWhichBytesAreComparedAndPainted) {
  // (3, 2) is the top right corner of a 4 x 3 picture, so a shape used as the reference needs at
  // least that size.
  const std::vector<std::pair<uint32_t, uint32_t>> reds = {
      {0, 0}, {2, 0}, {1, 1}, {3, 2}};
  const BmpShape plain = sized(4, 3);
  BmpShape v5 = plain;
  // The header now ends at 138, so the masks at 54 to 69 lie inside it and mask_bytes adds
  // nothing.
  v5.info_size = 124;
  BmpShape top_down = plain;
  top_down.top_down = true;
  // Bytes of red, green and blue.
  const BmpShape abgr = with_byte_masks(plain, 3, 2, 1);
  const BmpShape rgba = with_byte_masks(plain, 0, 1, 2);
  // A version 5 header with A,B,G,R masks, but compression 0: the masks
  // are not in force, the pixels are plain B,G,R,A.
  BmpShape masks_not_in_force = with_byte_masks(v5, 3, 2, 1);
  masks_not_in_force.compression = 0;
  // with_byte_masks also moved the stored bytes to 3, 2, 1, 0. This puts them back to 2, 1, 0, 3,
  // so the pixels disagree with the masks and a tool that obeyed those would paint the wrong
  // bytes.
  std::copy_n(plain.pixel_bytes, 4, masks_not_in_force.pixel_bytes);
  BmpShape unknown_compression = masks_not_in_force;
  unknown_compression.compression = 0x9900C7C7;
  // OS/2's 12-byte header has no compression field: offset 30 is not one.
  BmpShape os2 = compressed(1, plain);
  // 14 + 12 + 28 = 54, so the pixels start where they do after a 40-byte header. With that larger
  // header, the same compression 1 is refused.
  os2.info_size = 12;
  os2.gap_bytes = 28;  // the pixels after the fields of a 40-byte header
  BmpShape standard_24 = with_masks(24, 3, 0xFF0000, 0xFF00, 0xFF);
  // with_masks makes a 3 x 2 shape, which is too small for the red pixel at (3, 2).
  standard_24.width = 4;
  standard_24.height = 3;
  const struct {
    const char* name;
    BmpShape reference;
    std::optional<BmpShape> target;  // none: the reference is the target
  } cases[] = {
      {"A,B,G,R masks after a 40-byte header", abgr, std::nullopt},
      {"R,G,B,A masks after a 40-byte header", rgba, std::nullopt},
      {"A,B,G,R masks in a version 5 header", with_byte_masks(v5, 3, 2, 1),
       std::nullopt},
      {"R,G,B,A masks in a version 5 header", with_byte_masks(v5, 0, 1, 2),
       std::nullopt},
      {"G,A,R,B masks in a version 4 header",
       with_byte_masks(
           [] {
             BmpShape shape = sized(4, 3);
             // Red 2, green 0 and blue 3 leave byte 1, so the masks become 0xFF0000, 0xFF and
             // 0xFF000000. A header of this size also gets the alpha mask, 0xFF00.
             shape.info_size = 108;
             return shape;
           }(),
           2, 0, 3),
       std::nullopt},
      {"BI_ALPHABITFIELDS, A,B,G,R", with_byte_masks(plain, 3, 2, 1, 6),
       std::nullopt},
      {"BI_ALPHABITFIELDS, B,G,R,A in a version 5 header",
       with_byte_masks(v5, 2, 1, 0, 6), std::nullopt},
      {"standard masks, top-down", with_byte_masks(top_down, 2, 1, 0),
       std::nullopt},
      {"A,B,G,R masks, top-down", with_byte_masks(top_down, 3, 2, 1),
       std::nullopt},
      {"standard masks, 24-bit", standard_24, std::nullopt},
      {"A,B,G,R mask over a plain 24-bit target", abgr, plain},
      {"plain 24-bit mask over an A,B,G,R target", plain, abgr},
      {"R,G,B,A mask over an A,B,G,R target", rgba, abgr},
      {"A,B,G,R mask over a larger top-down R,G,B,A target", abgr,
       with_byte_masks(
           [] {
             BmpShape shape = sized(6, 5);
             shape.top_down = true;
             return shape;
           }(),
           0, 1, 2)},
      {"BI_RGB with A,B,G,R mask fields: plain", masks_not_in_force,
       std::nullopt},
      {"unknown compression 0x9900C7C7 with mask fields: plain",
       unknown_compression, std::nullopt},
      {"compression 1 behind an OS/2 12-byte header: plain", os2, std::nullopt},
      {"unknown compression over BI_ALPHABITFIELDS R,G,B,A",
       unknown_compression, with_byte_masks(plain, 0, 1, 2, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets colours by position; build_bmp then puts them into the bytes that the shape names, so
    // the 255 of pure red is at byte 3 of an A,B,G,R pixel and at byte 0 of an R,G,B,A one.
    const BmpShape reference = with_red_at(c.reference, reds);
    // Without a target of its own the reference is painted, so this has to be the copy that holds
    // the red pixels.
    const BmpShape& target = c.target ? *c.target : reference;
    TempDir dir;
    write_file(dir / "ref.bmp", build_bmp(reference));
    write_file(dir / "tgt.bmp", build_bmp(target));
    const std::string target_path =
        c.target ? dir / "tgt.bmp" : dir / "ref.bmp";
    const RunResult result =
        run_recolor({dir / "ref.bmp", target_path, dir / "out.bmp", "255", "0",
                     "0", "10", "20", "30"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    Bytes expected = build_bmp(target);
    for (const auto& at : reds) {
      // The target's own pixel_bytes choose the bytes, so a tool that applied the reference's
      // masks to the target would fail here.
      paint_in_file(target, expected, at.first, at.second, 10, 20, 30);
    }
    EXPECT_EQ(read_file(dir / "out.bmp"), expected);
  }
}

// The colour numbers as the command line gives them: what matches and what
// is painted.
TEST(Paint, ColourNumbersFromTheCommandLine) {
  // The reference has the colour (12, 0, 255) at (1, 0) only.
  BmpShape shape = sized(3, 2);
  shape.pixels.clear();
  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 3; ++x)
      shape.pixels.push_back(pattern_colour(x, y));
  }
  // Index 1 is x = 1, y = 0, as the pixels run from the bottom row; the pattern had 37, 6, 13
  // there.
  shape.pixels[1] = Rgba{12, 0, 255, 0};
  const Bytes original = build_bmp(shape);

  // The sought numbers are compared whole: 268 does not match 12 although its low byte is 12, and
  // 4294967308, which is 2^32 + 12, does not wrap round to it. Painted numbers are reduced to
  // their low byte: 256 gives 0, and -1 and 511 give 255.
  const struct {
    Args find, paint;
    bool matches;
    // 99999999999 first stops at 2147483647, whose low byte is 255, and -99999999999 stops at
    // -2147483648, whose low byte is 0.
    uint8_t red, green, blue;  // the painted colour
  } cases[] = {
      {{"12", "0", "255"}, {"1", "2", "3"}, true, 1, 2, 3},
      {{"  12abc", "zero", "+255"}, {"1", "2", "3"}, true, 1, 2, 3},
      {{"012", "-0", "255 "}, {"1", "2", "3"}, true, 1, 2, 3},
      {{"12", "-1", "255"}, {"1", "2", "3"}, false, 0, 0, 0},
      {{"268", "0", "255"}, {"1", "2", "3"}, false, 0, 0, 0},
      {{"12", "0", "511"}, {"1", "2", "3"}, false, 0, 0, 0},
      {{"4294967308", "0", "255"}, {"1", "2", "3"}, false, 0, 0, 0},
      {{"12", "0", "255"}, {"256", "-1", "511"}, true, 0, 255, 255},
      {{"12", "0", "255"},
       {"99999999999", "-99999999999", " 7xyz"},
       true,
       255,
       0,
       7},
      {{"12", "0", "255"}, {"-256", "x", "2147483647"}, true, 0, 0, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "find " << c.find[0] << "," << c.find[1] << "," << c.find[2]
                 << " paint " << c.paint[0] << "," << c.paint[1] << ","
                 << c.paint[2]);
    TempDir dir;
    write_file(dir / "in.bmp", original);
    Args args = {dir / "in.bmp", dir / "in.bmp", dir / "out.bmp"};
    args.insert(args.end(), c.find.begin(), c.find.end());
    args.insert(args.end(), c.paint.begin(), c.paint.end());
    const RunResult result = run_recolor(args);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    Bytes expected = original;
    // Without a match the run still succeeds, and the output has to equal the input.
    if (c.matches) paint_in_file(shape, expected, 1, 0, c.red, c.green, c.blue);
    EXPECT_EQ(read_file(dir / "out.bmp"), expected);
  }
}

// Folder and file names outside ASCII reach the system as they are, for the
// reference, the target and the output alike, in place too.
TEST(Names, FoldersAndFilesNamedOutsideAscii) {
  // "Bilder-ÄÖÜ-画像", "flagge-é.bmp" and others, in UTF-8.
  const std::string folder_name =
      "Bilder-\xC3\x84\xC3\x96\xC3\x9C-\xE7\x94\xBB\xE5\x83\x8F";
  const std::string image = "flagge-\xC3\xA9.bmp";
  const std::string mask = "maske-\xC3\xBC.bmp";
  const std::string target = "ziel-\xE7\x94\xBB.bmp";
  // The last character before the dot takes four bytes in UTF-8 and a surrogate pair in UTF-16, so
  // it also tests characters that do not fit one 16-bit unit.
  const std::string output = "ausgabe-\xC3\x9F-\xF0\x9F\x8E\xA8.bmp";
  const std::vector<std::pair<uint32_t, uint32_t>> reds = {{0, 0}, {2, 1}};
  const BmpShape masked = with_red_at(sized(3, 2), reds);
  const BmpShape plain = sized(3, 2);
  const struct {
    const char* name;
    std::string reference, target, output;
    // Follows the target, not the reference: masked where the image paints itself, plain where the
    // mask steers another file.
    const BmpShape* painted;  // the shape whose file is painted
  } cases[] = {
      {"painted copy", image, image, output, &masked},
      {"in place", image, image, image, &masked},
      {"mask on another image", mask, target, output, &plain},
      {"mask on another image, in place", mask, target, target, &plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir / folder_name;
    ASSERT_TRUE(std::filesystem::create_directory(fs_path(folder)));
    write_file(folder + "/" + image, build_bmp(masked));
    write_file(folder + "/" + mask, build_bmp(masked));
    write_file(folder + "/" + target, build_bmp(plain));
    std::vector<std::string> names = {image, mask, target, c.output};
    // In place, the output repeats one of the inputs, so duplicates have to go: three names remain
    // instead of four. unique removes neighbours, which is why the sort comes first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    const RunResult result = run_recolor(
        recolor_args(folder + "/" + c.reference, folder + "/" + c.target,
                     folder + "/" + c.output));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    Bytes expected = build_bmp(*c.painted);
    for (const auto& at : reds) {
      paint_in_file(*c.painted, expected, at.first, at.second, 0, 0, 255);
    }
    EXPECT_EQ(read_file(folder + "/" + c.output), expected);
    // A wrongly converted name could create a second folder beside this one; the next check does
    // the same for the files inside.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{folder_name});
    EXPECT_EQ(list_folder(folder), names);
  }
}

// A path longer than the 260 characters that Windows' calls once took.
TEST(Names, PathsLongerThanTheOldWindowsLimit) {
  TempDir dir;
  std::string folder = dir.path();
  for (int depth = 1; depth <= 12; ++depth) {
    // The twelve names add 9 * 33 + 3 * 34 = 399 characters to the temporary folder's own path.
    // The levels are made one by one, since create_directory needs an existing parent.
    folder += "/folder-with-a-rather-long-name-" + std::to_string(depth);
    ASSERT_TRUE(std::filesystem::create_directory(fs_path(folder)));
  }
  ASSERT_GT(folder.size(), 400u);
  const BmpShape shape = with_red_at(sized(3, 2), {{1, 1}});
  const std::string image = folder + "/image.bmp";
  write_file(image, build_bmp(shape));
  // The first round paints the image itself, so the second finds no red left and has to write a
  // plain copy. That is why the same expected bytes, with (1, 1) already blue, hold for both.
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "another output");
    const std::string output = in_place ? image : folder + "/out.bmp";
    const RunResult result = run_recolor(recolor_args(image, image, output));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    Bytes expected = build_bmp(shape);
    paint_in_file(shape, expected, 1, 1, 0, 0, 255);
    EXPECT_EQ(read_file(output), expected);
  }
  EXPECT_EQ(list_folder(folder),
            (std::vector<std::string>{"image.bmp", "out.bmp"}));
}

// Files written by other programs: painted exactly, and otherwise returned
// byte for byte.
TEST(RealWorld, FilesFromOtherProgramsArePaintedExactly) {
  for (const char* name : {"graphicsmagick-24", "imagemagick-24",
                           "imagemagick-32", "pillow-24", "pillow-32"}) {
    SCOPED_TRACE(name);
    // Two stored files share this stem: the original and its painted form, which is the expected
    // result.
    const std::string data = std::string(RECOLOR_TEST_DATA) + "/" + name;
    const Bytes original = read_file(data + ".bmp");
    TempDir dir;
    // The runs work on a copy, as the second one paints in place and the stored original has to
    // stay unchanged.
    write_file(dir / "image.bmp", original);

    // The colour 1, 2, 3 is expected to match no pixel, so saving has to reproduce the file in
    // full.
    RunResult result =
        run_recolor({dir / "image.bmp", dir / "image.bmp", dir / "same.bmp",
                     "1", "2", "3", "4", "5", "6"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "same.bmp"), original);

    // The first run wrote to same.bmp, so image.bmp is still the original when it is painted here.
    result = run_recolor(
        recolor_args(dir / "image.bmp", dir / "image.bmp", dir / "image.bmp"));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "image.bmp"), read_file(data + "-painted.bmp"));
  }
}

}  // namespace
