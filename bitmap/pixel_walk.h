// Internals of the bitmap unit shared by its sources and its tests: the header
// field reader, the format tests, and the walk over the pixel area with its
// per-channel visitors. Everything here is inline so that each walk is
// specialised for its visitor where it is used.
#ifndef RECOLOR_BITMAP_PIXEL_WALK_H_
#define RECOLOR_BITMAP_PIXEL_WALK_H_

#include <cstdint>

#include "bitmap/bitmap.h"

// Little-endian value of the `count` bytes of `bytes` from `offset` on.
inline uint32_t read_le(int count, uint64_t offset, const uint8_t* bytes) {
  uint32_t value = 0;
  for (int k = count - 1; k >= 0; --k) value = value * 256 + bytes[offset + k];
  return value;
}

inline bool has_bmp_signature(const uint8_t* bytes) {
  return bytes[0] == 'B' && bytes[1] == 'M';
}

inline bool is_supported_depth(uint32_t depth) {
  return depth == 24 || depth == 32;
}

// The shape of the stored rows, from the depth and width. All 64-bit: no
// width that passes the dimension test can overflow it.
struct RowLayout {
  uint64_t bytes_per_pixel;  // 3 or 4
  uint64_t row_stride;       // bytes of one stored row, a multiple of four
  uint64_t row_padding;      // fill bytes at the end of each row: 0 to 3
};

inline RowLayout row_layout(uint32_t depth, uint32_t width) {
  RowLayout layout;
  layout.bytes_per_pixel = depth / 8;
  layout.row_stride = (uint64_t{depth} * width + 31) / 32 * 4;
  layout.row_padding = layout.row_stride - layout.bytes_per_pixel * width;
  return layout;
}

// Byte offset in the file of the first byte of grid row `y`. Grid row 0 is the
// bottom of the picture: the first stored row of a bottom-up file, the last of
// a top-down one.
inline uint64_t row_offset(const Bitmap* bitmap, const RowLayout& layout,
                           uint32_t y) {
  const uint32_t stored_row = bitmap->top_down ? bitmap->height - 1 - y : y;
  return bitmap->pixel_offset + uint64_t{stored_row} * layout.row_stride;
}

// Called once for each channel of each pixel: `pixel` is the grid pixel number
// (y * width + x), `offset` the byte of the file at which that pixel begins,
// `channel` the channel in file order (0 blue, 1 green, 2 red, 3 the fourth
// byte).
using PixelVisitor = void (*)(Bitmap* bitmap, uint64_t pixel, uint64_t offset,
                              uint32_t channel);

// Grid slot of each file channel: blue, green, red, fourth byte.
constexpr uint32_t kSlotOfChannel[4] = {2, 1, 0, 3};

inline void decode_channel(Bitmap* bitmap, uint64_t pixel, uint64_t offset,
                           uint32_t channel) {
  bitmap->pixels.data[4 * pixel + kSlotOfChannel[channel]] =
      bitmap->file_bytes.data[offset + channel];
}

inline void encode_channel(Bitmap* bitmap, uint64_t pixel, uint64_t offset,
                           uint32_t channel) {
  bitmap->file_bytes.data[offset + channel] =
      bitmap->pixels.data[4 * pixel + kSlotOfChannel[channel]];
}

// The walk for one pixel size, kept apart so that the channel loop has a
// constant bound. Visitors see the view: they may read and write the bytes of
// the buffers, but not change the record's fields.
template <uint32_t kBytesPerPixel>
inline __attribute__((always_inline)) void walk_rows(Bitmap* bitmap,
                                                     const RowLayout& layout,
                                                     PixelVisitor visit) {
  BitmapView view(bitmap);
  Bitmap* record = &view.record;
  const uint32_t width = record->width;
  const uint32_t height = record->height;
  for (uint32_t y = 0; y < height; ++y) {
    const uint64_t first_pixel = uint64_t{y} * width;
    const uint64_t first_byte = row_offset(record, layout, y);
    for (uint32_t x = 0; x < width; ++x) {
      for (uint32_t k = 0; k < kBytesPerPixel; ++k) {
        visit(record, first_pixel + x,
              first_byte + uint64_t{x} * kBytesPerPixel, k);
      }
    }
  }
}

// Calls `visit` for every channel of every pixel, rows bottom to top and, in
// a row, pixels left to right and channels in file order. The record must
// have passed the load tests, so every byte visited lies within the file.
inline __attribute__((always_inline)) void walk_pixel_area(Bitmap* bitmap,
                                                           PixelVisitor visit) {
  const RowLayout layout = row_layout(bitmap->depth, bitmap->width);
  if (layout.bytes_per_pixel == 3) {
    walk_rows<3>(bitmap, layout, visit);
  } else {
    walk_rows<4>(bitmap, layout, visit);
  }
}

#endif  // RECOLOR_BITMAP_PIXEL_WALK_H_
