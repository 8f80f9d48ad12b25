// The record, the grid and the walk over the pixel area.
#include "bitmap/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmap/pixel_walk.h"
#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

// Loads the file that `shape` describes.
Bitmap* load_spec(const BmpShape& shape) {
  // The file exists only for the load, and the record returned belongs to the caller, which ends
  // with bitmap_free.
  TempDir dir;
  write_file(dir / "image.bmp", build_bmp(shape));
  return bitmap_load((dir / "image.bmp").c_str());
}

// Reads the grid's storage directly rather than through bitmap_get_pixel, so that slot 3 can be
// checked too and a mistake in the accessor cannot hide one in the grid.
Rgba grid_pixel(const Bitmap* bitmap, uint32_t x, uint32_t y) {
  // Each pixel takes four bytes at either depth and rows have no padding: in a grid 3 wide, pixel
  // (2, 1) begins at byte (3 + 2) * 4 = 20. The widening comes before the product, which therefore
  // does not wrap at 32 bits.
  const uint8_t* p =
      bitmap->pixels.data + (uint64_t{y} * bitmap->width + x) * 4;
  return Rgba{p[0], p[1], p[2], p[3]};
}

// The arguments are the number of bytes, the offset of the first and the buffer. Two bytes from
// offset 1 are 0x02 and 0x03, and the later one is the more significant: 0x0302.
TEST(ReadLe, ReadsLittleEndianFields) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFF};
  EXPECT_EQ(read_le(4, 0, bytes), 0x04030201u);
  EXPECT_EQ(read_le(2, 1, bytes), 0x0302u);
  EXPECT_EQ(read_le(1, 4, bytes), 0xFFu);
  // Unaligned, ends on the array's last byte, and has its top bit set, which must not turn into a
  // sign.
  EXPECT_EQ(read_le(4, 1, bytes), 0xFF040302u);
}

// A stored row is rounded up to a multiple of four bytes: width 5 at 24 bits is 15 bytes of
// pixels, so the stride is 16 and the padding 1. The widest case has 6442450941 bytes of pixels
// and a stride of 6442450944, which fails if any step is done in 32 bits.
TEST(RowLayout, StrideAndPaddingForSmallWidths) {
  const struct {
    uint32_t depth, width;
    uint64_t stride, padding;
  } cases[] = {
      {24, 1, 4, 1},  {24, 2, 8, 2},
      {24, 3, 12, 3}, {24, 4, 12, 0},
      {24, 5, 16, 1}, {32, 1, 4, 0},
      {32, 2, 8, 0},  {32, 3, 12, 0},
      {32, 4, 16, 0}, {24, 0x7FFFFFFF, 6442450944, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << "-bit, width " << c.width);
    const RowLayout layout = row_layout(c.depth, c.width);
    EXPECT_EQ(layout.bytes_per_pixel, c.depth / 8);
    EXPECT_EQ(layout.row_stride, c.stride);
    EXPECT_EQ(layout.row_padding, c.padding);
  }
}

// The arguments of one call from the walk, kept so that the order of the calls can be checked as
// well as their values.
struct Visit {
  uint64_t pixel, offset;
  uint32_t channel;
};
// Global because the callback has no parameter through which a test could pass its own list. A
// test clears it before each walk, or the visits of the last one would come first.
std::vector<Visit> visits;

void record_visit(Bitmap*, uint64_t pixel, uint64_t offset, uint32_t channel) {
  visits.push_back(Visit{pixel, offset, channel});
}

// The expected order is that of the grid: bottom row first, left to right, then the bytes of a
// pixel as the file stores them. In a top-down file the offsets therefore fall from one row to the
// next while the pixel numbers still rise.
TEST(WalkPixelArea, VisitsEveryChannelAtItsFileOffset) {
  for (const bool top_down : {false, true}) {
    for (const uint16_t depth : {24, 32}) {
      for (uint32_t width = 1; width <= 4; ++width) {
        SCOPED_TRACE(testing::Message() << depth << "-bit, width " << width
                                        << (top_down ? ", top-down" : ""));
        BmpShape shape;
        shape.width = width;
        shape.height = 3;
        shape.depth = depth;
        shape.top_down = top_down;
        shape.palette_bytes = 6;
        Bitmap* bitmap = load_spec(shape);
        visits.clear();
        walk_pixel_area(bitmap, record_visit);

        const uint64_t bpp = depth / 8;
        // Padding is not visited: width 3 at 24 bits gives 27 visits, not the 36 bytes that the
        // rows occupy. A wrong count stops the test here, before the loops index past the end of
        // the list.
        ASSERT_EQ(visits.size(), width * 3 * bpp);
        size_t n = 0;
        for (uint32_t y = 0; y < 3; ++y) {
          for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t k = 0; k < bpp; ++k, ++n) {
              EXPECT_EQ(visits[n].pixel, y * width + x);
              EXPECT_EQ(visits[n].offset, pixel_byte_offset(shape, x, y));
              EXPECT_EQ(visits[n].channel, k);
            }
          }
        }
        bitmap_free(bitmap);
      }
    }
  }
}

TEST(WalkPixelArea, PixelOffsetsOfAPaddedBottomUpFile) {
  // Width 3 at 24 bits: 9 pixel bytes and 3 padding bytes a row.
  BmpShape shape;
  shape.width = 3;
  shape.height = 2;
  Bitmap* bitmap = load_spec(shape);
  // The 14-byte file header and the 40-byte information header; the offsets below build on it.
  ASSERT_EQ(bitmap->pixel_offset, 54u);
  visits.clear();
  walk_pixel_area(bitmap, record_visit);
  // Pixel (2, 1) is pixel number 5 and begins at byte 54 + 12 + 6.
  EXPECT_EQ(visits[5 * 3].pixel, 5u);
  // A 24-bit pixel has three visits, so the first of pixel 5 is visit 15.
  EXPECT_EQ(visits[5 * 3].offset, 72u);
  bitmap_free(bitmap);
}

// The channel values all differ, so two that are swapped cannot pass for each other. The file
// holds blue, green, red, and the grid red, green, blue.
TEST(Decode, ChannelsLandInTheirSlots) {
  for (const uint16_t depth : {24, 32}) {
    SCOPED_TRACE(testing::Message() << depth << "-bit");
    BmpShape shape;
    shape.depth = depth;
    Bytes file = build_bmp(shape);
    const uint64_t at = pixel_byte_offset(shape, 2, 1);
    file[at] = 0xB1;      // blue
    file[at + 1] = 0x61;  // green
    file[at + 2] = 0x71;  // red
    if (depth == 32) file[at + 3] = 0x41;
    TempDir dir;
    write_file(dir / "image.bmp", file);
    Bitmap* bitmap = bitmap_load((dir / "image.bmp").c_str());

    // The default shape is 3 pixels wide, which makes (2, 1) pixel number 5.
    const uint8_t* slots = bitmap->pixels.data + 4 * 5;
    EXPECT_EQ(slots[0], 0x71);
    EXPECT_EQ(slots[1], 0x61);
    EXPECT_EQ(slots[2], 0xB1);
    if (depth == 32) {
      EXPECT_EQ(slots[3], 0x41);
    }
    uint8_t red, green, blue;
    // The same pixel through the accessor, which must agree with the raw slots.
    bitmap_get_pixel(bitmap, 2, 1, &red, &green, &blue);
    EXPECT_EQ(red, 0x71);
    EXPECT_EQ(green, 0x61);
    EXPECT_EQ(blue, 0xB1);
    bitmap_free(bitmap);
  }
}

// The expected colours do not depend on the orientation: the row stored first is grid row 0 in a
// bottom-up file and grid row 2 in a top-down one of height 3.
TEST(Decode, GridRowZeroIsTheBottomOfThePictureInBothOrientations) {
  for (const bool top_down : {false, true}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    BmpShape shape;
    shape.width = 2;
    shape.height = 3;
    shape.depth = 32;
    shape.top_down = top_down;
    Bitmap* bitmap = load_spec(shape);
    // A top-down BMP stores its height as a negative number; the record gives the plain height and
    // keeps the direction in top_down.
    EXPECT_EQ(bitmap_height(bitmap), 3u);
    EXPECT_EQ(bitmap->top_down, top_down);
    for (uint32_t y = 0; y < 3; ++y) {
      for (uint32_t x = 0; x < 2; ++x) {
        EXPECT_EQ(grid_pixel(bitmap, x, y), pattern_colour(x, y));
      }
    }
    bitmap_free(bitmap);
  }
}

// Colour masks that are whole bytes: each grid slot holds the byte that the
// masks name, slot 3 the byte left over, and the record keeps the layout.
TEST(Decode, ColourMasksPutTheirBytesInTheirSlots) {
  BmpShape v5;
  v5.info_size = 124;
  v5.top_down = true;
  // The masks spell out the usual order: 0xFF0000 is byte 2 for red, 0xFF00 byte 1 for green and
  // 0xFF byte 0 for blue.
  BmpShape with_standard_masks;
  with_standard_masks.has_masks = true;
  with_standard_masks.compression = 3;
  with_standard_masks.masks[0] = 0xFF0000;
  with_standard_masks.masks[1] = 0xFF00;
  with_standard_masks.masks[2] = 0xFF;
  // Mask fields are present, but compression 0 means that they do not apply, so the usual layout
  // is expected.
  BmpShape plain_with_masks = with_byte_masks(v5, 3, 2, 1);
  plain_with_masks.compression = 0;
  // The pixels must be in the default byte order too, since that is how a file without applied
  // masks is read.
  std::copy_n(BmpShape().pixel_bytes, 4, plain_with_masks.pixel_bytes);
  const struct {
    const char* name;
    BmpShape shape;
    ChannelLayout layout;  // byte of red, green, blue, the byte left
  } cases[] = {
      {"A,B,G,R", with_byte_masks(BmpShape(), 3, 2, 1), {{3, 2, 1, 0}}},
      {"R,G,B,A", with_byte_masks(BmpShape(), 0, 1, 2), {{0, 1, 2, 3}}},
      {"G,A,R,B in a version 5 header, top-down",
       with_byte_masks(v5, 2, 0, 3),
       {{2, 0, 3, 1}}},
      {"B,G,R,A", with_byte_masks(BmpShape(), 2, 1, 0), {{2, 1, 0, 3}}},
      {"A,R,G,B, BI_ALPHABITFIELDS",
       with_byte_masks(BmpShape(), 1, 2, 3, 6),
       {{1, 2, 3, 0}}},
      {"standard 24-bit masks", with_standard_masks, {{2, 1, 0, 3}}},
      {"A,B,G,R mask fields with compression 0",
       plain_with_masks,
       {{2, 1, 0, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap* bitmap = load_spec(c.shape);
    // Compared as vectors so that a failure prints all four bytes.
    EXPECT_EQ(
        std::vector<uint8_t>(bitmap->channels.byte_of_slot,
                             bitmap->channels.byte_of_slot + 4),
        std::vector<uint8_t>(c.layout.byte_of_slot, c.layout.byte_of_slot + 4));
    for (uint32_t y = 0; y < c.shape.height; ++y) {
      for (uint32_t x = 0; x < c.shape.width; ++x) {
        Rgba expected = pattern_colour(x, y);
        // A 24-bit pixel has no fourth byte, so its slot 3 stays zero although the layout names a
        // byte 3 for it.
        if (c.shape.depth == 24) expected.fourth = 0;
        EXPECT_EQ(grid_pixel(bitmap, x, y), expected) << x << ", " << y;
      }
    }
    // A copy needs the layout as well, or saving it would put the channels in the wrong bytes.
    Bitmap* copy = bitmap_copy(bitmap);
    EXPECT_EQ(std::memcmp(copy->channels.byte_of_slot,
                          bitmap->channels.byte_of_slot, 4),
              0);
    bitmap_free(copy);
    bitmap_free(bitmap);
  }
}

// Random bytes in every other layout of a 32-bit pixel: the passes move
// each slot from and to its byte as a plain loop does, on both pixel passes,
// for widths that end vector steps at every place, in both orientations, the
// row padding and the bytes around the pixels untouched.
TEST(ChannelLayouts, EveryByteOrderOfA32BitPixelOnEveryPixelPass) {
  // Every order of the four bytes, counted out rather than permuted in
  // place: GCC 12 for aarch64 warns of writes out of bounds in
  // std::next_permutation over a small array.
  std::vector<ChannelLayout> layouts;
  for (uint8_t a = 0; a < 4; ++a) {
    for (uint8_t b = 0; b < 4; ++b) {
      for (uint8_t c = 0; c < 4; ++c) {
        // The four byte numbers add up to 6, so three different ones leave the fourth: 3, 0 and 2
        // leave 1. Where a number repeats, the result means nothing and the check below skips it.
        const uint8_t d = static_cast<uint8_t>(6 - a - b - c);
        if (a == b || a == c || b == c || d > 3 || d == a || d == b || d == c) {
          continue;
        }
        ChannelLayout layout;
        layout.byte_of_slot[0] = a;
        layout.byte_of_slot[1] = b;
        layout.byte_of_slot[2] = c;
        layout.byte_of_slot[3] = d;
        layouts.push_back(layout);
      }
    }
  }
  ASSERT_EQ(layouts.size(), 24u);
  // The chosen pass is shared by the whole process, so it is put back on both ways out of the
  // test.
  const PixelPass previous = bitmap_pixel_pass();
  for (const PixelPass pass : {PixelPass::kPortable, PixelPass::kAvx2}) {
    // A pass that cannot be selected here is left out rather than failed.
    if (!bitmap_select_pixel_pass(pass)) continue;
    for (const ChannelLayout& layout : layouts) {
      for (const bool top_down : {false, true}) {
        // A 32-byte vector holds eight of these pixels, so widths up to 37 cover every remainder
        // from 0 to 7, with up to four whole vectors before it.
        for (uint32_t width = 1; width <= 37; ++width) {
          SCOPED_TRACE(
              testing::Message()
              << (pass == PixelPass::kAvx2 ? "AVX2" : "portable") << ", bytes "
              << int{layout.byte_of_slot[0]} << int{layout.byte_of_slot[1]}
              << int{layout.byte_of_slot[2]} << int{layout.byte_of_slot[3]}
              << ", width " << width << (top_down ? ", top-down" : ""));
          // Built by hand, without a header or a load, so that any layout, offset and length can
          // be set.
          Bitmap bitmap;
          // Offsets from 54 to 58 start the pixels at varying alignments.
          bitmap.pixel_offset = 54 + width % 5;
          bitmap.width = width;
          bitmap.height = 3;
          bitmap.depth = 32;
          bitmap.top_down = top_down;
          bitmap.channels = layout;
          // Rows of 32-bit pixels need no padding, so only 0 to 2 trailing bytes follow them.
          // Width 7 gives 56 + 84 + 1 = 141 bytes.
          bitmap.file_size = bitmap.pixel_offset + 3 * 4 * width + width % 3;
          buffer_allocate(bitmap.file_bytes, bitmap.file_size);
          buffer_allocate(bitmap.pixels, uint64_t{width} * 3 * 4);
          // Fixed by the width and the layout, so a failure repeats with the same bytes.
          uint32_t seed = width * 977 + layout.byte_of_slot[0] * 13;
          const auto next = [&seed] {
            seed = seed * 1103515245 + 12345;
            // The low bits of such a generator repeat after a short cycle, so the byte is taken
            // from higher up.
            return static_cast<uint8_t>(seed >> 16);
          };
          for (size_t i = 0; i < bitmap.file_size; ++i) {
            bitmap.file_bytes.data[i] = next();
          }
          for (size_t i = 0; i < bitmap.pixels.size; ++i) {
            bitmap.pixels.data[i] = next();
          }
          // Taken before any pass runs: decoding must leave the file bytes equal to it, and
          // encoding may change only the pixels.
          const Bytes file(bitmap.file_bytes.data,
                           bitmap.file_bytes.data + bitmap.file_size);
          // The plain loop's grid and file.
          Bytes grid(bitmap.pixels.size);
          Bytes painted_grid(bitmap.pixels.size);
          Bytes encoded = file;
          for (uint32_t y = 0; y < 3; ++y) {
            // With three rows, grid row 0 of a top-down file is stored row 2.
            const uint32_t stored_row = top_down ? 2 - y : y;
            for (uint32_t x = 0; x < width; ++x) {
              const uint64_t at =
                  bitmap.pixel_offset + (uint64_t{stored_row} * width + x) * 4;
              const uint64_t pixel = (uint64_t{y} * width + x) * 4;
              for (uint32_t slot = 0; slot < 4; ++slot) {
                // The layout maps a slot to its byte in both directions. With bytes 3, 2, 1, 0,
                // slot 0 is read from byte 3 here and written back to byte 3 below.
                grid[pixel + slot] = file[at + layout.byte_of_slot[slot]];
                // New values rather than the decoded ones: an encode that wrote nothing would
                // otherwise leave the right bytes and pass.
                painted_grid[pixel + slot] = next();
                encoded[at + layout.byte_of_slot[slot]] =
                    painted_grid[pixel + slot];
              }
            }
          }
          std::memset(bitmap.pixels.data, 0, bitmap.pixels.size);
          // The flag is true for even widths and false for odd ones; the grid must come out the
          // same with either.
          decode_zeroed_pixel_area(&bitmap, width % 2 == 0);
          EXPECT_EQ(Bytes(bitmap.pixels.data,
                          bitmap.pixels.data + bitmap.pixels.size),
                    grid);
          EXPECT_EQ(Bytes(bitmap.file_bytes.data,
                          bitmap.file_bytes.data + bitmap.file_size),
                    file);
          std::copy(painted_grid.begin(), painted_grid.end(),
                    bitmap.pixels.data);
          // In pieces, as the save encodes.
          encode_pixel_rows(&bitmap, 2, 3);
          // The end of a range is not part of it, so rows 2 to 3 and 0 to 2 together cover all
          // three once, and the order of the pieces must not matter.
          encode_pixel_rows(&bitmap, 0, 2);
          EXPECT_EQ(Bytes(bitmap.file_bytes.data,
                          bitmap.file_bytes.data + bitmap.file_size),
                    encoded);
          // Stops at the first failing combination; with both passes there are 2 * 24 * 2 * 37 =
          // 3552, each of which could print whole buffers.
          if (HasFailure()) {
            bitmap_select_pixel_pass(previous);
            return;
          }
        }
      }
    }
  }
  bitmap_select_pixel_pass(previous);
}

TEST(Pixels, SetThenGetAndTheFourthByteStays) {
  BmpShape shape;
  shape.depth = 32;
  Bitmap* bitmap = load_spec(shape);
  EXPECT_EQ(bitmap_width(bitmap), 3u);
  EXPECT_EQ(bitmap_height(bitmap), 2u);
  EXPECT_EQ(bitmap_depth(bitmap), 32u);

  // Saved first, because bitmap_set_pixel takes no fourth value and must leave this one alone.
  const uint8_t fourth = grid_pixel(bitmap, 1, 1).fourth;
  bitmap_set_pixel(bitmap, 1, 1, 10, 20, 30);
  uint8_t red, green, blue;
  bitmap_get_pixel(bitmap, 1, 1, &red, &green, &blue);
  EXPECT_EQ(red, 10);
  EXPECT_EQ(green, 20);
  EXPECT_EQ(blue, 30);
  EXPECT_EQ(grid_pixel(bitmap, 1, 1).fourth, fourth);
  // Neighbours are untouched.
  EXPECT_EQ(grid_pixel(bitmap, 0, 1), pattern_colour(0, 1));
  EXPECT_EQ(grid_pixel(bitmap, 2, 1), pattern_colour(2, 1));
  EXPECT_EQ(grid_pixel(bitmap, 1, 0), pattern_colour(1, 0));
  bitmap_free(bitmap);
}

// At 24 bits a row of 5 pixels is padded from 15 to 16 bytes in the file, while in the grid it is
// 20 bytes with no padding, so (3, 1) begins at byte 32.
TEST(Pixels, NeighbouringRowsAreWidthPixelsApart) {
  BmpShape shape;
  shape.width = 5;
  shape.height = 2;
  Bitmap* bitmap = load_spec(shape);
  bitmap_set_pixel(bitmap, 3, 1, 1, 2, 3);
  EXPECT_EQ(bitmap->pixels.data[(3 + 5) * 4], 1);
  bitmap_set_pixel(bitmap, 3, 0, 4, 5, 6);
  EXPECT_EQ(bitmap->pixels.data[3 * 4], 4);
  // Checked again, since the write to row 0 must not reach row 1.
  EXPECT_EQ(bitmap->pixels.data[(3 + 5) * 4], 1);
  bitmap_free(bitmap);
}

TEST(Copy, SharesNothingWithItsSource) {
  BmpShape shape;
  shape.depth = 32;
  shape.trailing_bytes = 5;
  Bitmap* source = load_spec(shape);
  Bitmap* copy = bitmap_copy(source);

  EXPECT_EQ(copy->file_size, source->file_size);
  EXPECT_EQ(copy->pixel_offset, source->pixel_offset);
  EXPECT_EQ(bitmap_width(copy), bitmap_width(source));
  EXPECT_EQ(bitmap_height(copy), bitmap_height(source));
  EXPECT_EQ(bitmap_depth(copy), bitmap_depth(source));
  // The comparisons below read the source's length from both buffers, so unequal sizes must end
  // the test first.
  ASSERT_EQ(copy->pixels.size, source->pixels.size);
  ASSERT_EQ(copy->file_bytes.size, source->file_bytes.size);
  EXPECT_NE(copy->pixels.data, source->pixels.data);
  EXPECT_NE(copy->file_bytes.data, source->file_bytes.data);
  EXPECT_EQ(
      std::memcmp(copy->pixels.data, source->pixels.data, source->pixels.size),
      0);
  EXPECT_EQ(std::memcmp(copy->file_bytes.data, source->file_bytes.data,
                        source->file_bytes.size),
            0);

  // Equal contents do not prove separate storage, so the copy's grid and its last file byte are
  // changed and the source is checked for its old values.
  bitmap_set_pixel(copy, 0, 0, 1, 2, 3);
  copy->file_bytes.data[copy->file_size - 1] ^= 0xFF;
  EXPECT_EQ(grid_pixel(source, 0, 0), pattern_colour(0, 0));
  EXPECT_EQ(source->file_bytes.data[source->file_size - 1],
            build_bmp(shape).back());

  // The other direction: a change to the source must not show in the copy.
  bitmap_set_pixel(source, 1, 0, 7, 8, 9);
  uint8_t red, green, blue;
  bitmap_get_pixel(copy, 1, 0, &red, &green, &blue);
  EXPECT_EQ(red, pattern_colour(1, 0).red);
  EXPECT_EQ(green, pattern_colour(1, 0).green);
  EXPECT_EQ(blue, pattern_colour(1, 0).blue);
  bitmap_free(source);
  bitmap_free(copy);
}

// Width 3 at 24 bits gives each row 3 bytes of padding, and 3 more bytes trail the pixels, so the
// comparison covers bytes that the grid does not hold.
TEST(Save, EncodesTheGridAndKeepsTheReencodedBytes) {
  for (const bool top_down : {false, true}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    BmpShape shape;
    shape.width = 3;
    shape.height = 2;
    shape.top_down = top_down;
    shape.trailing_bytes = 3;
    TempDir dir;
    Bytes expected = build_bmp(shape);
    write_file(dir / "image.bmp", expected);
    Bitmap* bitmap = bitmap_load((dir / "image.bmp").c_str());
    bitmap_set_pixel(bitmap, 2, 0, 0xAA, 0xBB, 0xCC);
    bitmap_save(bitmap, (dir / "out.bmp").c_str());

    // The same change made straight in the expected bytes, without the record, its grid or the
    // encoder.
    paint_in_file(shape, expected, 2, 0, 0xAA, 0xBB, 0xCC);
    EXPECT_EQ(read_file(dir / "out.bmp"), expected);
    // Saving encodes the grid into the record's own file bytes, so these must match the written
    // file afterwards.
    EXPECT_EQ(Bytes(bitmap->file_bytes.data,
                    bitmap->file_bytes.data + bitmap->file_size),
              expected);
    bitmap_free(bitmap);
  }
}

TEST(Buffer, LargeBuffersAreUsableAndMove) {
  // Large enough to be pages of its own, and not a whole number of pages.
  ByteBuffer buffer;
  buffer_allocate(buffer, (uint64_t{3} << 20) + 5);
  ASSERT_NE(buffer.data, nullptr);
  // Writing the first and the last byte shows that the whole length is usable, including the 5
  // bytes past the last full page.
  buffer.data[0] = 1;
  buffer.data[buffer.size - 1] = 2;
  ByteBuffer moved(std::move(buffer));
  // A move hands the memory over and leaves the source null, so that one buffer alone owns it.
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(moved.data[moved.size - 1], 2);
  buffer_release(moved);
  EXPECT_EQ(moved.data, nullptr);
  EXPECT_EQ(moved.size, 0u);
}

}  // namespace
