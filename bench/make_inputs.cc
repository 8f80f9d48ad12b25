// Writes the inputs of bench/run, and the outputs recolor should make of them.
//
//   make_inputs DEPTH WIDTH HEIGHT FOLDER [abgr]
//
// makes, in FOLDER, four uncompressed bottom-up BMP files of DEPTH (24 or 32)
// bits per pixel (with abgr, 32 only: BI_BITFIELDS masks after the 40-byte
// header that put red in byte 3 of each pixel, green in 2, blue in 1 and the
// fourth byte in 0, and the pixels stored so):
//
//   big.bmp       the picture: a mix of colours, about one pixel in eight pure
//                 red (255 0 0) and one in eight almost red (255 0 b or
//                 255 g 0); 32-bit pixels carry a varied fourth byte
//   mask.bmp      a second picture of the same mix, its red pixels elsewhere
//   expect-a.bmp  big.bmp with its own red pixels painted blue (0 0 255): what
//                 `recolor big.bmp big.bmp OUT 255 0 0 0 0 255` writes
//   expect-b.bmp  big.bmp painted blue where mask.bmp is red: what
//                 `recolor mask.bmp big.bmp OUT 255 0 0 0 0 255` writes
//
// The colours come from a fixed pseudo-random sequence, so every run makes the
// same files. The files are written a row at a time: memory use stays small
// whatever the size.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/colour_mix.h"
#include "tests/bmp_fixture.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "make_inputs: %s\n", message.c_str());
  std::exit(1);
}

// A file being written, with the path for its messages.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
      fail("cannot create " + path + ": " + std::strerror(errno));
    }
  }
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(const std::vector<uint8_t>& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      fail("cannot write " + path_ + ": " + std::strerror(errno));
    }
  }
  void close() {
    const int result = std::fclose(file_);
    file_ = nullptr;
    if (result != 0)
      fail("cannot write " + path_ + ": " + std::strerror(errno));
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

uint32_t parse_number(const char* text, uint32_t low, uint32_t high,
                      const char* what) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low ||
      value > high) {
    fail(std::string("bad ") + what + ": " + text);
  }
  return static_cast<uint32_t>(value);
}

// Where red, green, blue and the fourth byte are stored in a pixel.
struct ByteOrder {
  uint32_t red, green, blue, fourth;
};
constexpr ByteOrder kStandard = {2, 1, 0, 3};
constexpr ByteOrder kAbgr = {3, 2, 1, 0};

void store(uint8_t* at, const Colour& colour, uint32_t bytes_per_pixel,
           const ByteOrder& order) {
  at[order.red] = colour.red;
  at[order.green] = colour.green;
  at[order.blue] = colour.blue;
  if (bytes_per_pixel == 4) at[order.fourth] = colour.fourth;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::strcmp(argv[5], "abgr") == 0)) {
    fail("usage: make_inputs DEPTH WIDTH HEIGHT FOLDER [abgr]");
  }
  const uint32_t depth = parse_number(argv[1], 24, 32, "depth");
  if (depth != 24 && depth != 32) fail("the depth must be 24 or 32");
  const bool abgr = argc == 6;
  if (abgr && depth != 32) fail("abgr needs the depth 32");
  const ByteOrder& order = abgr ? kAbgr : kStandard;
  const uint32_t width = parse_number(argv[2], 1, 1u << 16, "width");
  const uint32_t height = parse_number(argv[3], 1, 1u << 16, "height");
  const std::string folder = argv[4];

  // The headers (and the masks) as the tests' fixture builds them.
  BmpShape shape;
  shape.width = width;
  shape.height = height;
  shape.depth = static_cast<uint16_t>(depth);
  if (abgr) shape = with_byte_masks(shape, 3, 2, 1);
  const std::vector<uint8_t> header = build_bmp_header(shape);
  const uint32_t bytes_per_pixel = depth / 8;
  const uint64_t row_stride = (uint64_t{depth} * width + 31) / 32 * 4;
  if (header.size() + row_stride * height > UINT32_MAX) {
    fail("the picture is too big for a BMP file");
  }

  Output big(folder + "/big.bmp");
  Output mask(folder + "/mask.bmp");
  Output expect_a(folder + "/expect-a.bmp");
  Output expect_b(folder + "/expect-b.bmp");
  for (Output* output : {&big, &mask, &expect_a, &expect_b}) {
    output->write(header);
  }

  const Colour paint{0, 0, 255, 0};
  Random picture_colours(1);
  Random mask_colours(2);
  // Row padding stays zero.
  std::vector<uint8_t> big_row(row_stride, 0), mask_row(row_stride, 0),
      a_row(row_stride, 0), b_row(row_stride, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Colour colour = next_colour(picture_colours);
      const Colour mask_colour = next_colour(mask_colours);
      Colour painted = paint;
      painted.fourth = colour.fourth;
      store(&big_row[uint64_t{x} * bytes_per_pixel], colour, bytes_per_pixel,
            order);
      store(&mask_row[uint64_t{x} * bytes_per_pixel], mask_colour,
            bytes_per_pixel, order);
      store(&a_row[uint64_t{x} * bytes_per_pixel],
            colour.is_pure_red() ? painted : colour, bytes_per_pixel, order);
      store(&b_row[uint64_t{x} * bytes_per_pixel],
            mask_colour.is_pure_red() ? painted : colour, bytes_per_pixel,
            order);
    }
    big.write(big_row);
    mask.write(mask_row);
    expect_a.write(a_row);
    expect_b.write(b_row);
  }
  for (Output* output : {&big, &mask, &expect_a, &expect_b}) output->close();
  return 0;
}
