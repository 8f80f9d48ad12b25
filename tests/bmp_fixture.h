// Builds small BMP files in memory for the tests, the fuzz seeds and the
// benchmarks, and damages them on purpose.
#ifndef RECOLOR_TESTS_BMP_FIXTURE_H_
#define RECOLOR_TESTS_BMP_FIXTURE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Rgba {
  uint8_t red, green, blue, fourth;
  bool operator==(const Rgba& o) const {
    return red == o.red && green == o.green && blue == o.blue &&
           fourth == o.fourth;
  }
};

// What to build. Pixels are given by position in the picture: x from the
// left, y from the bottom, whatever the orientation of the file.
struct BmpShape {
  uint32_t width = 3;
  uint32_t height = 2;
  bool top_down = false;        // store a negative height, top row first
  uint16_t depth = 24;          // 24 or 32 (other values build as 24-bit rows)
  uint32_t info_size = 40;      // information header size (40, 108, 124 ...)
  uint32_t palette_bytes = 0;   // patterned bytes after the information header
  uint32_t gap_bytes = 0;       // further patterned bytes before the pixels
  uint32_t trailing_bytes = 0;  // patterned bytes after the pixel area
  bool patterned_padding = true;  // row padding holds nonzero bytes
  uint32_t compression = 0;       // the compression field (offset 30)
  // Colour masks, red, green, blue and alpha, written at offsets 54, 58, 62
  // and 66 when `has_masks`: inside an information header of 56 bytes or
  // more, else in the 12 bytes right after it (16 with an alpha mask), before
  // the palette bytes.
  bool has_masks = false;
  uint32_t masks[4] = {0, 0, 0, 0};
  // Which byte of a stored pixel holds red, green, blue and the fourth byte.
  uint8_t pixel_bytes[4] = {2, 1, 0, 3};
  // Colour of each pixel; empty means a pattern that differs at every
  // position and never contains pure red (255, 0, 0).
  std::vector<Rgba> pixels;  // row-major from the bottom row, width*height
};

// `shape` as a 32-bit file whose colour masks (with `compression`, 3
// BI_BITFIELDS or 6 BI_ALPHABITFIELDS) put red, green and blue in bytes
// `red`, `green` and `blue` of each pixel, and the fourth byte in the one
// left, with its pixels stored so. The alpha mask names that byte with
// compression 6 or in a header of 56 bytes or more, as writers do, and is
// absent otherwise.
BmpShape with_byte_masks(BmpShape shape, uint8_t red, uint8_t green,
                         uint8_t blue, uint32_t compression = 3);

// `shape` with the compression field and the colour masks (red, green,
// blue, alpha) given as they are, its pixels stored as before.
BmpShape with_mask_fields(BmpShape shape, uint32_t compression, uint32_t red,
                          uint32_t green, uint32_t blue, uint32_t alpha = 0);

// The default pattern's colour at (x, y).
Rgba pattern_colour(uint32_t x, uint32_t y);

// `shape` with its pixels the pattern, but pure red at the positions (x, y)
// `reds` (the fourth byte of a 32-bit pixel kept from the pattern).
BmpShape with_red_at(BmpShape shape,
                     const std::vector<std::pair<uint32_t, uint32_t>>& reds);

// A whole BMP file for `shape`.
Bytes build_bmp(const BmpShape& shape);

// The bytes of that file before its pixel area: the headers, the masks and
// the bytes after them, for a writer that makes the pixels itself.
Bytes build_bmp_header(const BmpShape& shape);

// Offset in the file built from `shape` of the first byte of the pixel at
// picture position (x, y) (blue, in the usual byte order).
uint64_t pixel_byte_offset(const BmpShape& shape, uint32_t x, uint32_t y);

// The file as it should be after painting the pixel at (x, y) with a colour.
void paint_in_file(const BmpShape& shape, Bytes& file, uint32_t x, uint32_t y,
                   uint8_t red, uint8_t green, uint8_t blue);

// Little-endian store of `count` bytes of `value` at `offset`.
void put_le(Bytes& bytes, uint64_t offset, int count, uint64_t value);

// File helpers; each throws on an error, which fails the running test.
// Paths are UTF-8.
void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool file_exists(const std::string& path);

// The path for the standard library's file functions: on Windows, where a
// narrow path is taken in the local code page, the UTF-8 text converted to
// UTF-16, so that any name works.
std::filesystem::path fs_path(const std::string& utf8);
// The UTF-8 text of a path.
std::string utf8_text(const std::filesystem::path& path);

#endif  // RECOLOR_TESTS_BMP_FIXTURE_H_
