// Builds small BMP files in memory, and reads and writes files, for the
// tests, the fuzz seeds and the benchmarks.
#include "tests/bmp_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include "platform/windows/windows_header.h"
#endif

namespace {

// Turns a BmpShape into the bytes of a BMP file and does the file access that goes with it. The
// layout has one source: pixel_offset adds up the header, mask, palette and gap sizes,
// pixel_byte_offset adds row and column to that, and both the builders and paint_in_file go
// through them, so a test's input and its expected bytes agree. The functions that change a shape
// take it by value and return the changed copy, so calls can be chained. Paths are UTF-8 text and
// pass through fs_path before they reach the standard library.
constexpr uint32_t kFileHeaderSize = 14;

// Rounds a row up to a multiple of four bytes, counting in bits: width 3 at 24 bits gives (72 +
// 31) / 32 * 4 = 12, which is 9 pixel bytes and 3 of padding. The 64-bit operand keeps large
// widths from wrapping.
uint64_t row_stride(const BmpShape& shape) {
  return (uint64_t{shape.depth} * shape.width + 31) / 32 * 4;
}

uint64_t bytes_per_pixel(const BmpShape& shape) {
  return shape.depth == 32 ? 4 : 3;
}

constexpr uint32_t kMasksAt = 54;

// Bytes of masks after the information header.
uint64_t mask_bytes(const BmpShape& shape) {
  if (!shape.has_masks) return 0;
  // After a 40-byte header, which ends at 54, three masks add 66 - 54 = 12 bytes and a nonzero
  // alpha mask makes it 16. A 108-byte header ends at 122 and covers them already, so nothing is
  // added.
  const uint64_t masks_end = kMasksAt + (shape.masks[3] != 0 ? 16 : 12);
  const uint64_t header_end = uint64_t{kFileHeaderSize} + shape.info_size;
  return masks_end > header_end ? masks_end - header_end : 0;
}

uint64_t pixel_offset(const BmpShape& shape) {
  return kFileHeaderSize + uint64_t{shape.info_size} + mask_bytes(shape) +
         shape.palette_bytes + shape.gap_bytes;
}

// Bytes that differ from position to position, so a byte moved or dropped
// shows.
uint8_t filler(uint64_t position) {
  // The factor 7 is odd, so 256 positions in a row give 256 different bytes before the sequence
  // repeats.
  return static_cast<uint8_t>(0xA5 ^ (position * 7 + 3));
}

}  // namespace

BmpShape with_byte_masks(BmpShape shape, uint8_t red, uint8_t green,
                         uint8_t blue, uint32_t compression) {
  // Counts up to the lowest free byte: red 3, green 2 and blue 1 leave 0. The three arguments must
  // differ and lie in 0 to 3, since the shifts below work on 32-bit values.
  uint8_t fourth = 0;
  while (fourth == red || fourth == green || fourth == blue) ++fourth;
  shape.depth = 32;
  shape.compression = compression;
  shape.has_masks = true;
  shape.masks[0] = uint32_t{0xFF} << (8 * red);
  shape.masks[1] = uint32_t{0xFF} << (8 * green);
  shape.masks[2] = uint32_t{0xFF} << (8 * blue);
  // A nonzero value here also makes mask_bytes reserve 16 bytes instead of 12 after a 40-byte
  // header.
  shape.masks[3] = compression == 6 || shape.info_size >= 56
                       ? uint32_t{0xFF} << (8 * fourth)
                       : 0;
  shape.pixel_bytes[0] = red;
  shape.pixel_bytes[1] = green;
  shape.pixel_bytes[2] = blue;
  shape.pixel_bytes[3] = fourth;
  return shape;
}

// Depends on the position alone, so a test can work out a pixel without the file: (1, 0) gives 37,
// 6, 13 and 131.
Rgba pattern_colour(uint32_t x, uint32_t y) {
  // Red never reaches 255, so the pattern never shows pure red.
  return Rgba{static_cast<uint8_t>((x * 37 + y * 11) % 250),
              static_cast<uint8_t>(x * 5 + y * 71 + 1),
              static_cast<uint8_t>(x * 13 ^ y * 29),
              static_cast<uint8_t>(x * 3 + y * 17 + 128)};
}

BmpShape with_red_at(BmpShape shape,
                     const std::vector<std::pair<uint32_t, uint32_t>>& reds) {
  shape.pixels.clear();
  for (uint32_t y = 0; y < shape.height; ++y) {
    for (uint32_t x = 0; x < shape.width; ++x) {
      shape.pixels.push_back(pattern_colour(x, y));
    }
  }
  for (const auto& at : reds) {
    // Row-major from the bottom, the order of the fill above. The position must lie inside the
    // picture, as the index is not checked.
    Rgba& pixel = shape.pixels[at.second * shape.width + at.first];
    pixel.red = 255;
    pixel.green = 0;
    pixel.blue = 0;
  }
  return shape;
}

uint64_t pixel_byte_offset(const BmpShape& shape, uint32_t x, uint32_t y) {
  // y counts from the bottom, so a top-down file of height 3 stores y = 2 as row 0. Bottom-up, (2,
  // 1) in a 3 x 2 file of 24 bits is at 54 + 12 + 6 = 72.
  const uint32_t stored_row = shape.top_down ? shape.height - 1 - y : y;
  return pixel_offset(shape) + stored_row * row_stride(shape) +
         x * bytes_per_pixel(shape);
}

namespace {

// Writes the header fields and the masks of `shape` into `file`, which holds
// at least the 54 bytes of the headers.
void write_headers(const BmpShape& shape, Bytes& file) {
  const uint64_t pixels_start = pixel_offset(shape);
  const uint64_t area = row_stride(shape) * shape.height;
  const uint64_t size = pixels_start + area + shape.trailing_bytes;
  file[0] = 'B';
  file[1] = 'M';
  put_le(file, 2, 4, size);
  put_le(file, 6, 4, 0);
  put_le(file, 10, 4, pixels_start);
  put_le(file, 14, 4, shape.info_size);
  put_le(file, 18, 4, shape.width);
  // Widened to a signed type before the sign changes; height 2 stored top-down becomes 0xFFFFFFFE.
  const int64_t height = shape.top_down ? -int64_t{shape.height} : shape.height;
  put_le(file, 22, 4, static_cast<uint32_t>(height));
  put_le(file, 26, 2, 1);
  put_le(file, 28, 2, shape.depth);
  put_le(file, 30, 4, shape.compression);
  put_le(file, 34, 4, area);
  put_le(file, 38, 4, 2835);
  put_le(file, 42, 4, 2835);
  put_le(file, 46, 4, 0);
  put_le(file, 50, 4, 0);
  if (shape.has_masks) {
    for (int k = 0; k < 4; ++k) {
      // Only the masks that the header or the mask bytes hold.
      if (kMasksAt + 4 * k + 4 <=
          pixels_start - shape.palette_bytes - shape.gap_bytes) {
        // With three masks after a 40-byte header the limit is 66: the blue mask ends exactly
        // there, while the alpha mask would end at 70 and overwrite the palette, gap or pixel
        // bytes.
        put_le(file, kMasksAt + 4 * k, 4, shape.masks[k]);
      }
    }
  }
}

}  // namespace

Bytes build_bmp_header(const BmpShape& shape) {
  const uint64_t pixels_start = pixel_offset(shape);
  const uint64_t headers_end = kFileHeaderSize + 40;
  // write_headers needs 54 bytes even when the header is shorter, so the buffer gets at least that
  // and is cut back afterwards.
  Bytes file(pixels_start > headers_end ? pixels_start : headers_end);
  for (uint64_t i = headers_end; i < file.size(); ++i) file[i] = filler(i);
  write_headers(shape, file);
  file.resize(pixels_start);
  return file;
}

Bytes build_bmp(const BmpShape& shape) {
  const uint64_t pixels_start = pixel_offset(shape);
  const uint64_t area = row_stride(shape) * shape.height;
  const uint64_t size = pixels_start + area + shape.trailing_bytes;
  Bytes file(size);
  // The filler goes in first; the masks and then the pixels overwrite their places, and what stays
  // patterned is the palette, gap, padding and trailing bytes.
  for (uint64_t i = kFileHeaderSize + 40; i < size; ++i) file[i] = filler(i);
  write_headers(shape, file);

  if (!shape.patterned_padding) {
    // Clears the whole pixel area, so it has to come before the pixels are stored; the padding is
    // what stays zero.
    for (uint64_t i = pixels_start; i < pixels_start + area; ++i) file[i] = 0;
  }
  for (uint32_t y = 0; y < shape.height; ++y) {
    for (uint32_t x = 0; x < shape.width; ++x) {
      const Rgba colour = shape.pixels.empty()
                              ? pattern_colour(x, y)
                              : shape.pixels[uint64_t{y} * shape.width + x];
      const uint64_t at = pixel_byte_offset(shape, x, y);
      file[at + shape.pixel_bytes[0]] = colour.red;
      file[at + shape.pixel_bytes[1]] = colour.green;
      file[at + shape.pixel_bytes[2]] = colour.blue;
      // In a 24-bit file, byte 3 would already belong to the next pixel or to the padding.
      if (shape.depth == 32) file[at + shape.pixel_bytes[3]] = colour.fourth;
    }
  }
  return file;
}

void paint_in_file(const BmpShape& shape, Bytes& file, uint32_t x, uint32_t y,
                   uint8_t red, uint8_t green, uint8_t blue) {
  const uint64_t at = pixel_byte_offset(shape, x, y);
  file[at + shape.pixel_bytes[0]] = red;
  file[at + shape.pixel_bytes[1]] = green;
  file[at + shape.pixel_bytes[2]] = blue;
}

void put_le(Bytes& bytes, uint64_t offset, int count, uint64_t value) {
  for (int k = 0; k < count; ++k) {
    // Bytes of the value above the count are dropped, and at() throws when the field reaches past
    // the end.
    bytes.at(offset + k) = static_cast<uint8_t>(value >> (8 * k));
  }
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(fs_path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a failure at that point is still seen by the check below, as is
  // a failed open.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  std::error_code error;
  // Does not follow links, so a dangling link counts as existing; the error code keeps a failed
  // lookup from throwing.
  const std::filesystem::file_type type =
      std::filesystem::symlink_status(fs_path(path), error).type();
  return type != std::filesystem::file_type::not_found &&
         type != std::filesystem::file_type::none;
}

#ifdef _WIN32
std::filesystem::path fs_path(const std::string& utf8) {
  // MultiByteToWideChar reports an error for a length of zero, which would be taken for bad UTF-8
  // below.
  if (utf8.empty()) return std::filesystem::path();
  const int length = static_cast<int>(utf8.size());
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                         utf8.data(), length, nullptr, 0);
  if (needed <= 0) throw std::runtime_error("not UTF-8: " + utf8);
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length,
                      &wide[0], needed);
  // A long path in its extended form (\\?\C:\...), which is not cut at
  // MAX_PATH.
  if (wide.size() >= MAX_PATH - 12 && wide.compare(0, 2, L"\\\\") != 0) {
    // Windows does not normalise extended paths, so the path is first made absolute, with its dots
    // resolved and its slashes turned round. If that fails, it stays as it was.
    std::wstring full(32768, L'\0');
    const DWORD size = GetFullPathNameW(
        wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
    if (size > 0 && size < full.size()) {
      wide = L"\\\\?\\" + full.substr(0, size);
    }
  }
  return std::filesystem::path(wide);
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &utf8[0], needed,
                      nullptr, nullptr);
  return utf8;
}
#else
std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(utf8);
}

std::string utf8_text(const std::filesystem::path& path) {
  return path.native();
}
#endif

BmpShape with_mask_fields(BmpShape shape, uint32_t compression, uint32_t red,
                          uint32_t green, uint32_t blue, uint32_t alpha) {
  // The depth and pixel_bytes are left alone, so the masks may contradict the way the pixels are
  // stored.
  shape.compression = compression;
  shape.has_masks = true;
  shape.masks[0] = red;
  shape.masks[1] = green;
  shape.masks[2] = blue;
  shape.masks[3] = alpha;
  return shape;
}
