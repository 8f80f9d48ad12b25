// The record, the grid and the walk over the pixel area.
#include "bitmap/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitmap/pixel_walk.h"
#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

// Loads the file that `shape` describes.
Bitmap* load_spec(const BmpShape& shape) {
  TempDir dir;
  write_file(dir / "image.bmp", build_bmp(shape));
  return bitmap_load((dir / "image.bmp").c_str());
}

Rgba grid_pixel(const Bitmap* bitmap, uint32_t x, uint32_t y) {
  const uint8_t* p =
      bitmap->pixels.data + (uint64_t{y} * bitmap->width + x) * 4;
  return Rgba{p[0], p[1], p[2], p[3]};
}

TEST(ReadLe, ReadsLittleEndianFields) {
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xFF};
  EXPECT_EQ(read_le(4, 0, bytes), 0x04030201u);
  EXPECT_EQ(read_le(2, 1, bytes), 0x0302u);
  EXPECT_EQ(read_le(1, 4, bytes), 0xFFu);
  EXPECT_EQ(read_le(4, 1, bytes), 0xFF040302u);
}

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

struct Visit {
  uint64_t pixel, offset;
  uint32_t channel;
};
std::vector<Visit> visits;

void record_visit(Bitmap*, uint64_t pixel, uint64_t offset, uint32_t channel) {
  visits.push_back(Visit{pixel, offset, channel});
}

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
  ASSERT_EQ(bitmap->pixel_offset, 54u);
  visits.clear();
  walk_pixel_area(bitmap, record_visit);
  // Pixel (2, 1) is pixel number 5 and begins at byte 54 + 12 + 6.
  EXPECT_EQ(visits[5 * 3].pixel, 5u);
  EXPECT_EQ(visits[5 * 3].offset, 72u);
  bitmap_free(bitmap);
}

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

    const uint8_t* slots = bitmap->pixels.data + 4 * 5;
    EXPECT_EQ(slots[0], 0x71);
    EXPECT_EQ(slots[1], 0x61);
    EXPECT_EQ(slots[2], 0xB1);
    if (depth == 32) {
      EXPECT_EQ(slots[3], 0x41);
    }
    uint8_t red, green, blue;
    bitmap_get_pixel(bitmap, 2, 1, &red, &green, &blue);
    EXPECT_EQ(red, 0x71);
    EXPECT_EQ(green, 0x61);
    EXPECT_EQ(blue, 0xB1);
    bitmap_free(bitmap);
  }
}

TEST(Decode, GridRowZeroIsTheBottomOfThePictureInBothOrientations) {
  for (const bool top_down : {false, true}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    BmpShape shape;
    shape.width = 2;
    shape.height = 3;
    shape.depth = 32;
    shape.top_down = top_down;
    Bitmap* bitmap = load_spec(shape);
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

TEST(Pixels, SetThenGetAndTheFourthByteStays) {
  BmpShape shape;
  shape.depth = 32;
  Bitmap* bitmap = load_spec(shape);
  EXPECT_EQ(bitmap_width(bitmap), 3u);
  EXPECT_EQ(bitmap_height(bitmap), 2u);
  EXPECT_EQ(bitmap_depth(bitmap), 32u);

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

TEST(Pixels, NeighbouringRowsAreWidthPixelsApart) {
  BmpShape shape;
  shape.width = 5;
  shape.height = 2;
  Bitmap* bitmap = load_spec(shape);
  bitmap_set_pixel(bitmap, 3, 1, 1, 2, 3);
  EXPECT_EQ(bitmap->pixels.data[(3 + 5) * 4], 1);
  bitmap_set_pixel(bitmap, 3, 0, 4, 5, 6);
  EXPECT_EQ(bitmap->pixels.data[3 * 4], 4);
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

  bitmap_set_pixel(copy, 0, 0, 1, 2, 3);
  copy->file_bytes.data[copy->file_size - 1] ^= 0xFF;
  EXPECT_EQ(grid_pixel(source, 0, 0), pattern_colour(0, 0));
  EXPECT_EQ(source->file_bytes.data[source->file_size - 1],
            build_bmp(shape).back());

  bitmap_set_pixel(source, 1, 0, 7, 8, 9);
  uint8_t red, green, blue;
  bitmap_get_pixel(copy, 1, 0, &red, &green, &blue);
  EXPECT_EQ(red, pattern_colour(1, 0).red);
  EXPECT_EQ(green, pattern_colour(1, 0).green);
  EXPECT_EQ(blue, pattern_colour(1, 0).blue);
  bitmap_free(source);
  bitmap_free(copy);
}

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

    paint_in_file(shape, expected, 2, 0, 0xAA, 0xBB, 0xCC);
    EXPECT_EQ(read_file(dir / "out.bmp"), expected);
    EXPECT_EQ(Bytes(bitmap->file_bytes.data,
                    bitmap->file_bytes.data + bitmap->file_size),
              expected);
    bitmap_free(bitmap);
  }
}

TEST(Buffer, LargeBuffersAreUsableAndMove) {
  // Large enough to take the mapped path, and not a whole number of pages.
  ByteBuffer buffer;
  buffer_allocate(buffer, (uint64_t{3} << 20) + 5);
  ASSERT_NE(buffer.data, nullptr);
  buffer.data[0] = 1;
  buffer.data[buffer.size - 1] = 2;
  ByteBuffer moved(std::move(buffer));
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(moved.data[moved.size - 1], 2);
  buffer_release(moved);
  EXPECT_EQ(moved.data, nullptr);
  EXPECT_EQ(moved.size, 0u);
}

}  // namespace
