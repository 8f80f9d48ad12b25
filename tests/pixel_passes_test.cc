// The compiled pixel passes, portable and AVX2, against a model of the walk
// over the pixel area written here as plain loops: decoding, encoding and the
// matching pass, byte for byte over the whole file and the whole grid, for
// every width from 1 to 1001, both depths and both orientations. Every pass
// that matches the model matches the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "bitmap/bitmap.h"
#include "bitmap/pixel_walk.h"
#include "recolor/recolor.h"

// The pass's name in test names and messages.
void PrintTo(PixelPass pass, std::ostream* out) {
  *out << (pass == PixelPass::kAvx2 ? "AVX2" : "portable");
}

namespace {

constexpr uint32_t kMaxWidth = 1001;
constexpr uint32_t kHeight = 3;

struct FreeBitmap {
  void operator()(Bitmap* bitmap) const { bitmap_free(bitmap); }
};
using BitmapPtr = std::unique_ptr<Bitmap, FreeBitmap>;

void fill_random(ByteBuffer& buffer, std::mt19937& random) {
  for (size_t i = 0; i < buffer.size; i += 4) {
    const uint32_t bits = static_cast<uint32_t>(random());
    std::memcpy(buffer.data + i, &bits,
                buffer.size - i < 4 ? buffer.size - i : 4);
  }
}

// A record as the loader leaves it, but with random bytes everywhere: in the
// header, the row padding and the grid (the fourth bytes included). The
// pixel area starts at an offset that varies with the width, so that rows
// start at every alignment, and in every other record the file ends with the
// last pixel byte, as the load tests allow, so that a pass reading past it
// reads past the buffer.
BitmapPtr random_record(uint32_t width, uint32_t depth, bool top_down,
                        std::mt19937& random) {
  BitmapPtr bitmap(new Bitmap);
  const RowLayout layout = row_layout(depth, width);
  bitmap->pixel_offset = 54 + width % 7;
  bitmap->width = width;
  bitmap->height = kHeight;
  bitmap->depth = depth;
  bitmap->top_down = top_down;
  const uint64_t last_row_end = bitmap->pixel_offset +
                                (kHeight - 1) * layout.row_stride +
                                width * layout.bytes_per_pixel;
  const uint64_t size = width % 2 == 0 ? last_row_end : last_row_end + 5;
  bitmap->file_size = static_cast<uint32_t>(size);
  buffer_allocate(bitmap->file_bytes, size);
  fill_random(bitmap->file_bytes, random);
  buffer_allocate(bitmap->pixels, uint64_t{width} * kHeight * 4);
  fill_random(bitmap->pixels, random);
  return bitmap;
}

// The model of the walk: the file offset of the first byte of grid pixel
// (x, y), worked out on its own, and what decoding and encoding must leave,
// one pixel at a time.
uint64_t model_file_offset(const Bitmap* bitmap, uint32_t x, uint32_t y) {
  const uint64_t bytes_per_pixel = bitmap->depth / 8;
  const uint64_t stride = (bitmap->width * bytes_per_pixel + 3) / 4 * 4;
  const uint32_t stored_row = bitmap->top_down ? bitmap->height - 1 - y : y;
  return bitmap->pixel_offset + stored_row * stride + x * bytes_per_pixel;
}

std::vector<uint8_t> model_decoded_grid(const Bitmap* bitmap) {
  std::vector<uint8_t> grid(bitmap->pixels.data,
                            bitmap->pixels.data + bitmap->pixels.size);
  for (uint32_t y = 0; y < bitmap->height; ++y) {
    for (uint32_t x = 0; x < bitmap->width; ++x) {
      const uint8_t* file =
          bitmap->file_bytes.data + model_file_offset(bitmap, x, y);
      uint8_t* slots = &grid[(uint64_t{y} * bitmap->width + x) * 4];
      slots[0] = file[2];
      slots[1] = file[1];
      slots[2] = file[0];
      if (bitmap->depth == 32) slots[3] = file[3];
    }
  }
  return grid;
}

std::vector<uint8_t> model_encoded_file(const Bitmap* bitmap) {
  std::vector<uint8_t> file(bitmap->file_bytes.data,
                            bitmap->file_bytes.data + bitmap->file_bytes.size);
  for (uint32_t y = 0; y < bitmap->height; ++y) {
    for (uint32_t x = 0; x < bitmap->width; ++x) {
      const uint8_t* slots =
          bitmap->pixels.data + (uint64_t{y} * bitmap->width + x) * 4;
      uint8_t* bytes = &file[model_file_offset(bitmap, x, y)];
      bytes[0] = slots[2];
      bytes[1] = slots[1];
      bytes[2] = slots[0];
      if (bitmap->depth == 32) bytes[3] = slots[3];
    }
  }
  return file;
}

std::vector<uint8_t> bytes_of(const ByteBuffer& buffer) {
  return std::vector<uint8_t>(buffer.data, buffer.data + buffer.size);
}

// Runs each test on one pass, and puts back the pass chosen before.
class PixelPasses : public testing::TestWithParam<PixelPass> {
 protected:
  void SetUp() override {
    if (!bitmap_pixel_pass_available(GetParam())) {
      GTEST_SKIP()
          << "no AVX2 pass here: a build with RECOLOR_PORTABLE, a "
             "compiler other than GCC or Clang, Windows, or a processor "
             "without AVX2";
    }
    previous_ = bitmap_pixel_pass();
    ASSERT_TRUE(bitmap_select_pixel_pass(GetParam()));
  }
  void TearDown() override { bitmap_select_pixel_pass(previous_); }

  // Calls `check` for every width, depth and orientation.
  template <typename Check>
  void for_every_shape(Check check) {
    std::mt19937 random(7);
    for (const bool top_down : {false, true}) {
      for (const uint32_t depth : {24u, 32u}) {
        for (uint32_t width = 1; width <= kMaxWidth; ++width) {
          SCOPED_TRACE(testing::Message() << depth << "-bit, width " << width
                                          << (top_down ? ", top-down" : ""));
          check(width, depth, top_down, random);
          if (testing::Test::HasFailure()) return;
        }
      }
    }
  }

 private:
  PixelPass previous_ = PixelPass::kPortable;
};

// The loader's decoding, into a zeroed grid, with plain and with streaming
// stores: the grid the model leaves, fourth bytes zero for 24-bit.
TEST_P(PixelPasses, DecodingIntoAZeroedGridFillsItAsTheModelDoes) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streaming stores" : "plain stores");
    for_every_shape([stream](uint32_t width, uint32_t depth, bool top_down,
                             std::mt19937& random) {
      BitmapPtr bitmap = random_record(width, depth, top_down, random);
      std::memset(bitmap->pixels.data, 0, bitmap->pixels.size);
      const std::vector<uint8_t> file = bytes_of(bitmap->file_bytes);
      const std::vector<uint8_t> expected = model_decoded_grid(bitmap.get());
      decode_zeroed_pixel_area(bitmap.get(), stream);
      EXPECT_EQ(bytes_of(bitmap->pixels), expected);
      EXPECT_EQ(bytes_of(bitmap->file_bytes), file);
    });
  }
}

// Encoding every row at once, and a few rows at a time as the save encodes
// them (in the order of the file, an empty range among them).
TEST_P(PixelPasses, EncodingWritesThePixelBytesAsTheModelDoes) {
  const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> ways = {
      {{0, kHeight}},
      {{2, 3}, {1, 1}, {0, 2}},
  };
  for (const auto& ranges : ways) {
    SCOPED_TRACE(ranges.size() == 1 ? "every row at once" : "rows in ranges");
    for_every_shape([&ranges](uint32_t width, uint32_t depth, bool top_down,
                              std::mt19937& random) {
      BitmapPtr bitmap = random_record(width, depth, top_down, random);
      const std::vector<uint8_t> grid = bytes_of(bitmap->pixels);
      const std::vector<uint8_t> expected = model_encoded_file(bitmap.get());
      for (const auto& [first_y, end_y] : ranges) {
        encode_pixel_rows(bitmap.get(), first_y, end_y);
      }
      EXPECT_EQ(bytes_of(bitmap->file_bytes), expected);
      EXPECT_EQ(bytes_of(bitmap->pixels), grid);
    });
  }
}

// Two records, and one record that is both reference and target (one file),
// painted in place; for a new colour of its own and for the colour found
// itself, which paints nothing but still counts.
TEST_P(PixelPasses, MatchingPaintsAsThePlainLoopDoes) {
  const ColourRule rules[] = {{200, 10, 30, 1, 2, 3},
                              {200, 10, 30, 200, 10, 30}};
  for (const ColourRule& rule : rules) {
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << (in_place ? "one record" : "two records") << ", new "
                   << rule.new_red << " " << rule.new_green << " "
                   << rule.new_blue);
      for_every_shape([&rule, in_place](uint32_t width, uint32_t depth,
                                        bool top_down, std::mt19937& random) {
        BitmapPtr reference = random_record(width, depth, top_down, random);
        // For two widths in three the target is wider than the reference:
        // its grid rows are longer than the reference's.
        const uint32_t extra = in_place ? 0 : width % 3;
        BitmapPtr other =
            in_place ? nullptr
                     : random_record(width + extra, depth, top_down, random);
        Bitmap* target = in_place ? reference.get() : other.get();
        // A quarter of the reference's pixels have the colour to find, and
        // a quarter differ from it in one channel only.
        for (uint64_t i = 0; i < uint64_t{width} * kHeight; ++i) {
          uint8_t* slots = reference->pixels.data + 4 * i;
          const uint32_t kind = random() % 8;
          if (kind < 4) {
            slots[0] = 200;
            slots[1] = 10;
            slots[2] = 30;
            if (kind != 0) slots[kind - 1] ^= static_cast<uint8_t>(1 << kind);
          }
        }
        const std::vector<uint8_t> reference_grid = bytes_of(reference->pixels);
        std::vector<uint8_t> expected = bytes_of(target->pixels);
        uint64_t expected_count = 0;
        for (uint32_t y = 0; y < kHeight; ++y) {
          for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* found =
                &reference_grid[(uint64_t{y} * width + x) * 4];
            uint8_t* painted =
                &expected[(uint64_t{y} * (width + extra) + x) * 4];
            if (found[0] == 200 && found[1] == 10 && found[2] == 30) {
              painted[0] = static_cast<uint8_t>(rule.new_red);
              painted[1] = static_cast<uint8_t>(rule.new_green);
              painted[2] = static_cast<uint8_t>(rule.new_blue);
              ++expected_count;
            }
          }
        }
        EXPECT_EQ(paint_matching_pixels(reference.get(), target, rule),
                  expected_count);
        EXPECT_EQ(bytes_of(target->pixels), expected);
        if (!in_place) {
          EXPECT_EQ(bytes_of(reference->pixels), reference_grid);
        }
      });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachPass, PixelPasses,
                         testing::Values(PixelPass::kPortable,
                                         PixelPass::kAvx2),
                         [](const testing::TestParamInfo<PixelPass>& info) {
                           return info.param == PixelPass::kAvx2 ? "Avx2"
                                                                 : "Portable";
                         });

}  // namespace
