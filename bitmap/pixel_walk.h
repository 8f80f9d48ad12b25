// Internals of the bitmap unit shared by its sources and its tests: the header
// field reader, the shape of the stored rows, and the walk over the pixel
// area with its per-channel visitors, inline so that each walk is specialised
// for its visitor where it is used; and the compiled walks of pixel_passes.cc
// that the loader and the save call.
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
// `channel` the byte of the pixel in file order (in the standard channel
// layout 0 blue, 1 green, 2 red, 3 the fourth byte).
using PixelVisitor = void (*)(Bitmap* bitmap, uint64_t pixel, uint64_t offset,
                              uint32_t channel);

// Grid slot of each file channel in the standard layout (ChannelLayout):
// blue, green, red, fourth byte. decode_channel and encode_channel are the
// visitors of that layout; a record in another layout takes row walks of its
// own (pixel_passes.cc).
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

// The walk over pixels `from_x` to `width` - 1 of one row: grid pixel
// `first_pixel` and file byte `first_byte` are the row's first. With a
// constant visitor the loop has the visitor's stores in it and no call, and
// the compiler vectorises it.
template <uint32_t kBytesPerPixel>
RECOLOR_ALWAYS_INLINE void walk_row(Bitmap* record, uint64_t first_pixel,
                                    uint64_t first_byte, uint32_t from_x,
                                    uint32_t width, PixelVisitor visit) {
  for (uint32_t x = from_x; x < width; ++x) {
    for (uint32_t k = 0; k < kBytesPerPixel; ++k) {
      visit(record, first_pixel + x, first_byte + uint64_t{x} * kBytesPerPixel,
            k);
    }
  }
}

// walk_row as the row walk of walk_rows.
template <uint32_t kBytesPerPixel>
struct VisitorRow {
  RECOLOR_ALWAYS_INLINE void operator()(Bitmap* record, uint64_t first_pixel,
                                        uint64_t first_byte, uint32_t width,
                                        PixelVisitor visit) const {
    walk_row<kBytesPerPixel>(record, first_pixel, first_byte, 0, width, visit);
  }
};

// The walk for one pixel size, kept apart so that the channel loop has a
// constant bound. Visitors see the view: they may read and write the bytes of
// the buffers, but not change the record's fields. `RowWalk` is VisitorRow or
// a specialised row walk with the same effect for one visitor.
// Grid rows `first_y` to `end_y` - 1 only, when given.
template <uint32_t kBytesPerPixel,
          typename RowWalk = VisitorRow<kBytesPerPixel>>
RECOLOR_ALWAYS_INLINE void walk_rows(Bitmap* bitmap, PixelVisitor visit,
                                     uint32_t first_y = 0,
                                     uint32_t end_y = UINT32_MAX) {
  const RowLayout layout = row_layout(bitmap->depth, bitmap->width);
  BitmapView view(bitmap);
  Bitmap* record = &view.record;
  const uint32_t width = record->width;
  const uint32_t height = end_y < record->height ? end_y : record->height;
  for (uint32_t y = first_y; y < height; ++y) {
    RowWalk()(record, uint64_t{y} * width, row_offset(record, layout, y), width,
              visit);
  }
}

// Calls `visit` for every channel of every pixel of grid rows `first_y` to
// `end_y` - 1 (all of them when not given), rows bottom to top and, in a
// row, pixels left to right and channels in file order. The record must have
// passed the load tests, so every byte visited lies within the file. With a
// constant visitor, inlined, this is the loop of that visitor's pass.
RECOLOR_ALWAYS_INLINE void walk_pixel_area(Bitmap* bitmap, PixelVisitor visit,
                                           uint32_t first_y = 0,
                                           uint32_t end_y = UINT32_MAX) {
  if (bitmap->depth / 8 == 3) {
    walk_rows<3>(bitmap, visit, first_y, end_y);
  } else {
    walk_rows<4>(bitmap, visit, first_y, end_y);
  }
}

// The compiled passes of pixel_passes.cc, on the pixel pass that
// bitmap_pixel_pass() chose, each in the record's channel layout.

// Decodes the pixel area into a grid that is all zero, as the loader's fresh
// grid is: the fourth bytes of a 24-bit grid stay zero. With `stream` the
// AVX2 pass writes the grid with streaming stores, which go to memory
// without reading each cache line first and without filling the cache: for
// a grid much larger than the cache, whose lines would leave it unread
// anyway.
void decode_zeroed_pixel_area(Bitmap* bitmap, bool stream);

// Grids of at least this many bytes are decoded with streaming stores by the
// loader: half the last-level cache of common processors.
constexpr uint64_t kStreamingGridBytes = uint64_t{16} << 20;

// Encodes grid rows `first_y` to `end_y` - 1 into the file bytes: the save
// encodes the rows a few at a time, in the order of the file.
void encode_pixel_rows(Bitmap* bitmap, uint32_t first_y, uint32_t end_y);

#endif  // RECOLOR_BITMAP_PIXEL_WALK_H_
