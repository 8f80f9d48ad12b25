// Fuzz harness: one input drives loading, the matching pass and saving the way
// the recolor command runs them, and the result is checked against what the
// BMP format makes of the same bytes.
//
//   fuzz_recolor INPUT WORK_FOLDER
//
// Layout of INPUT (missing header bytes count as zero):
//
//   byte    0  mode bits
//                 1  two files; otherwise one file, read once and copied as
//                    the command does when REFERENCE and TARGET name one file
//                 2  the output is written over the reference's file
//                 4  the output file exists before the save (when bit 2 is
//                    clear); otherwise it does not
//                 8  the red to find is out of range, so nothing matches
//                16  the new colour is given as negative numbers with the same
//                    low 8 bits
//   bytes 1-3  red, green and blue to find
//   bytes 4-6  red, green and blue to paint
//   bytes 7-10 split point, little-endian, taken modulo (file bytes + 1): in
//              two-file mode the reference is the file bytes before it and
//              the target the bytes from it on
//   bytes 11-  the file bytes
//
// The parts go to fixed names in WORK_FOLDER, which must exist. Like the
// command, a run ends through fatal_error (status 1) on any failure it finds,
// and with status 0 after the save. Beyond what the sanitizers catch, the
// harness ends with abort(), which a fuzzer counts as a crash, when
//   - the run ends in another stage than the one where the header rules of
//     bitmap/bitmap.h and the size check, worked out here on their own, say
//     it must end, or gets past that stage;
//   - a loaded record disagrees with the header it came from;
//   - the output differs in any byte from the target's file painted where the
//     reference shows the colour, in the bytes that each file's colour masks
//     name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "recolor/recolor.h"

// The harness runs under AddressSanitizer and UndefinedBehaviorSanitizer in
// the sanitizer build and under the fuzzer. Their reports must end the run
// with a signal: their default exit status, 1, would pass for a failure the
// loader reported. Settings in ASAN_OPTIONS and UBSAN_OPTIONS still win.
extern "C" __attribute__((used)) const char* __asan_default_options() {
  return "abort_on_error=1";
}
extern "C" __attribute__((used)) const char* __ubsan_default_options() {
  return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeaderSize = 11;
constexpr uint8_t kTwoFiles = 1;
constexpr uint8_t kOutputOverReference = 2;
constexpr uint8_t kOutputExists = 4;
constexpr uint8_t kFindOutOfRange = 8;
constexpr uint8_t kNegativeNewColour = 16;

[[noreturn]] void harness_fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_recolor: %s%s%s\n", what,
               detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// The stages of a run, in order. A run that ends through fatal_error must end
// in the stage the input predicts.
enum Stage {
  kSetUp,
  kLoadReference,
  kLoadTarget,
  kSizeCheck,
  kPaintAndSave,
  kFinished,
};
const char* const kStageNames[] = {
    "setting up",         "loading the reference", "loading the target",
    "checking the sizes", "painting and saving",   "finishing"};

Stage g_stage = kSetUp;
Stage g_expected_end = kFinished;

// Held here rather than on the stack, so that the records a run ending in
// fatal_error leaves behind stay reachable and are not leak reports.
Bitmap* g_reference = nullptr;
Bitmap* g_target = nullptr;

void check_exit_stage() {
  if (g_stage != kFinished && g_stage != g_expected_end) {
    harness_fault(
        "the run ended in the wrong stage",
        std::string("it ended while ") + kStageNames[g_stage] +
            "; it should have " +
            (g_expected_end == kFinished
                 ? std::string("finished")
                 : std::string("ended while ") + kStageNames[g_expected_end]));
  }
}

// Marks `stage` as passed; the input may have predicted failure there.
void passed(Stage stage) {
  if (g_expected_end == stage) {
    harness_fault("a stage passed that should have failed", kStageNames[stage]);
  }
}

Bytes read_bytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) harness_fault("cannot read", path);
  Bytes bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got <= 0) harness_fault("cannot read", path);
    done += static_cast<size_t>(got);
  }
  close(fd);
  return bytes;
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) harness_fault("cannot write", path);
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) harness_fault("cannot write", path);
}

uint32_t le(const uint8_t* bytes, int count) {
  uint32_t value = 0;
  for (int k = count - 1; k >= 0; --k) value = value << 8 | bytes[k];
  return value;
}

// Where the pixels of an accepted file lie.
struct Geometry {
  uint32_t pixel_offset;
  uint32_t width;
  uint32_t rows;
  uint32_t depth;
  bool top_down;
  uint64_t bytes_per_pixel;
  uint64_t row_stride;
  uint32_t red_byte = 2, green_byte = 1, blue_byte = 0;  // within a pixel

  // File offset of the first byte of picture position (x, y), y from the
  // bottom.
  uint64_t offset_of(uint32_t x, uint32_t y) const {
    const uint64_t stored_row = top_down ? rows - 1 - y : y;
    return pixel_offset + stored_row * row_stride + x * bytes_per_pixel;
  }
};

// The geometry of `file` when the loader must accept it, nothing when it must
// refuse it.
std::optional<Geometry> geometry_of(const Bytes& file) {
  if (file.size() < 30 || file[0] != 'B' || file[1] != 'M') return {};
  Geometry g;
  g.pixel_offset = le(&file[10], 4);
  g.width = le(&file[18], 4);
  const int32_t height = static_cast<int32_t>(le(&file[22], 4));
  g.depth = le(&file[28], 2);
  if (g.depth != 24 && g.depth != 32) return {};
  g.bytes_per_pixel = g.depth / 8;
  // The compression field is that of a header of 40 bytes or more, and only
  // where the file holds it. RLE8, RLE4, JPEG and PNG are refused; the two
  // kinds with masks give where the colours are; any other value is plain.
  const uint32_t compression =
      le(&file[14], 4) >= 40 && file.size() >= 34 ? le(&file[30], 4) : 0;
  if (compression == 1 || compression == 2 || compression == 4 ||
      compression == 5) {
    return {};
  }
  if (compression == 3 || compression == 6) {
    if (file.size() < 66) return {};
    uint32_t bytes[3];
    for (int colour = 0; colour < 3; ++colour) {
      const uint32_t mask = le(&file[54 + 4 * colour], 4);
      bytes[colour] = 4;
      for (uint32_t byte = 0; byte < g.bytes_per_pixel; ++byte) {
        if (mask == 0xFFu << (8 * byte)) bytes[colour] = byte;
      }
      if (bytes[colour] == 4) return {};
    }
    if (bytes[0] == bytes[1] || bytes[0] == bytes[2] || bytes[1] == bytes[2]) {
      return {};
    }
    if (g.depth == 24 && (bytes[0] != 2 || bytes[1] != 1 || bytes[2] != 0)) {
      return {};
    }
    g.red_byte = bytes[0];
    g.green_byte = bytes[1];
    g.blue_byte = bytes[2];
  }
  if (g.width == 0 || g.width > 0x7FFFFFFFu) return {};
  if (height == 0 || height == INT32_MIN) return {};
  g.top_down = height < 0;
  g.rows = static_cast<uint32_t>(height < 0 ? -int64_t{height} : height);
  // Rows are padded to whole 32-bit words.
  g.row_stride = (g.bytes_per_pixel * g.width + 3) / 4 * 4;
  // The last row's padding need not be in the file; its pixels must.
  const uint64_t end =
      g.offset_of(g.width - 1, g.top_down ? 0 : g.rows - 1) + g.bytes_per_pixel;
  if (end > file.size()) return {};
  return g;
}

void check_record(const char* name, const Bitmap* bitmap, const Geometry& g,
                  const Bytes& file) {
  if (bitmap->file_size != file.size() ||
      bitmap->file_bytes.size != file.size() ||
      bitmap->pixel_offset != g.pixel_offset ||
      bitmap_width(bitmap) != g.width || bitmap_height(bitmap) != g.rows ||
      bitmap_depth(bitmap) != g.depth || bitmap->top_down != g.top_down ||
      bitmap->pixels.size != uint64_t{g.width} * g.rows * 4 ||
      bitmap->channels.byte_of_slot[0] != g.red_byte ||
      bitmap->channels.byte_of_slot[1] != g.green_byte ||
      bitmap->channels.byte_of_slot[2] != g.blue_byte ||
      (g.depth == 32 && bitmap->channels.byte_of_slot[3] !=
                            6 - g.red_byte - g.green_byte - g.blue_byte)) {
    harness_fault("the record disagrees with the file's header", name);
  }
}

// The target's file painted wherever the reference shows the colour to find.
Bytes expected_output(const Bytes& reference, const Geometry& ref,
                      const Bytes& target, const Geometry& tgt,
                      const ColourRule& rule) {
  Bytes out = target;
  for (uint32_t y = 0; y < ref.rows; ++y) {
    for (uint32_t x = 0; x < ref.width; ++x) {
      const uint8_t* found = &reference[ref.offset_of(x, y)];
      if (found[ref.red_byte] == rule.find_red &&
          found[ref.green_byte] == rule.find_green &&
          found[ref.blue_byte] == rule.find_blue) {
        uint8_t* paint = &out[tgt.offset_of(x, y)];
        paint[tgt.red_byte] = static_cast<uint8_t>(rule.new_red & 0xFF);
        paint[tgt.green_byte] = static_cast<uint8_t>(rule.new_green & 0xFF);
        paint[tgt.blue_byte] = static_cast<uint8_t>(rule.new_blue & 0xFF);
      }
    }
  }
  return out;
}

void check_output(const std::string& path, const Bytes& expected) {
  const Bytes actual = read_bytes(path);
  if (actual.size() != expected.size()) {
    harness_fault("the output has the wrong size",
                  std::to_string(actual.size()) + " bytes, expected " +
                      std::to_string(expected.size()));
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      harness_fault("the output differs", "first at byte " + std::to_string(i));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_recolor INPUT WORK_FOLDER\n");
    return 2;
  }
  const Bytes input = read_bytes(argv[1]);
  const std::string work = argv[2];

  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, input.data(), std::min(input.size(), kHeaderSize));
  const uint8_t mode = header[0];
  const bool two_files = (mode & kTwoFiles) != 0;
  ColourRule rule;
  rule.find_red = header[1] + ((mode & kFindOutOfRange) ? 256 : 0);
  rule.find_green = header[2];
  rule.find_blue = header[3];
  const int32_t shift = (mode & kNegativeNewColour) ? -256 : 0;
  rule.new_red = header[4] + shift;
  rule.new_green = header[5] + shift;
  rule.new_blue = header[6] + shift;

  const uint8_t* body = input.data() + std::min(input.size(), kHeaderSize);
  const size_t body_size = input.size() - std::min(input.size(), kHeaderSize);
  const size_t split = two_files ? le(&header[7], 4) % (body_size + 1) : 0;
  const Bytes reference_bytes(body, body + (two_files ? split : body_size));
  const Bytes target_bytes =
      two_files ? Bytes(body + split, body + body_size) : reference_bytes;

  const std::string reference_path =
      work + (two_files ? "/reference.bmp" : "/image.bmp");
  const std::string target_path = work + "/target.bmp";
  const std::string output_path =
      (mode & kOutputOverReference) ? reference_path : work + "/output.bmp";
  write_bytes(reference_path, reference_bytes.data(), reference_bytes.size());
  if (two_files) {
    write_bytes(target_path, target_bytes.data(), target_bytes.size());
  }
  if (output_path != reference_path) {
    if (mode & kOutputExists) {
      write_bytes(output_path, reinterpret_cast<const uint8_t*>("old"), 3);
    } else if (unlink(output_path.c_str()) != 0 && errno != ENOENT) {
      harness_fault("cannot remove", output_path);
    }
  }

  // What the format says about these files, worked out before the run.
  const std::optional<Geometry> ref = geometry_of(reference_bytes);
  const std::optional<Geometry> tgt =
      two_files ? geometry_of(target_bytes) : ref;
  if (!ref) {
    g_expected_end = kLoadReference;
  } else if (!tgt) {
    g_expected_end = kLoadTarget;
  } else if (tgt->width < ref->width || tgt->rows < ref->rows) {
    g_expected_end = kSizeCheck;
  }
  std::atexit(check_exit_stage);

  g_stage = kLoadReference;
  g_reference = bitmap_load(reference_path.c_str());
  passed(kLoadReference);
  check_record("reference", g_reference, *ref, reference_bytes);

  g_stage = kLoadTarget;
  // One file: the tool's one record, painted in place.
  g_target = bitmap_load_unless_loaded(
      two_files ? target_path.c_str() : reference_path.c_str(), g_reference);
  passed(kLoadTarget);
  check_record("target", g_target, *tgt, target_bytes);

  g_stage = kSizeCheck;
  if (bitmap_width(g_target) < bitmap_width(g_reference) ||
      bitmap_height(g_target) < bitmap_height(g_reference)) {
    fatal_error("Target image is smaller than the reference image");
  }
  passed(kSizeCheck);

  g_stage = kPaintAndSave;
  paint_matching_pixels(g_reference, g_target, rule);
  bitmap_save(g_target, output_path.c_str());
  if (g_target != g_reference) bitmap_free(g_target);
  bitmap_free(g_reference);
  g_reference = nullptr;
  g_target = nullptr;
  g_stage = kFinished;

  check_output(output_path, expected_output(reference_bytes, *ref, target_bytes,
                                            *tgt, rule));
  return 0;
}
