// Micro-benchmarks of the three passes over the pixels that a run of recolor
// makes: decoding the file's pixel area into the grid, the matching pass, and
// encoding the grid back into the file bytes. Each is timed on 24- and 32-bit
// pictures of 2000 x 1500 pixels, about one pixel in eight pure red; the
// "time/pixel" counter gives the time per pixel (n = nanoseconds).
//
// The walks are the inline ones of bitmap/pixel_walk.h, compiled here with the
// same options as the bitmap unit; the matching pass is the library's own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "bench/colour_mix.h"
#include "bitmap/bitmap.h"
#include "bitmap/pixel_walk.h"
#include "recolor/recolor.h"
#include "tests/bmp_fixture.h"

namespace {

constexpr uint32_t kWidth = 2000;
constexpr uint32_t kHeight = 1500;
constexpr uint64_t kPixels = uint64_t{kWidth} * kHeight;

struct FreeBitmap {
  void operator()(Bitmap* bitmap) const { bitmap_free(bitmap); }
};
using BitmapPtr = std::unique_ptr<Bitmap, FreeBitmap>;

// A loaded record of a picture of the mix, filled as bitmap_load fills it.
BitmapPtr make_bitmap(uint16_t depth) {
  BmpShape wanted;
  wanted.width = kWidth;
  wanted.height = kHeight;
  wanted.depth = depth;
  wanted.pixels.resize(kPixels);
  Random random(depth);
  for (Rgba& pixel : wanted.pixels) {
    const Colour colour = next_colour(random);
    pixel = Rgba{colour.red, colour.green, colour.blue, colour.fourth};
  }
  const Bytes file = build_bmp(wanted);

  BitmapPtr bitmap(new Bitmap);
  bitmap->file_size = static_cast<uint32_t>(file.size());
  buffer_allocate(bitmap->file_bytes, file.size());
  std::memcpy(bitmap->file_bytes.data, file.data(), file.size());
  bitmap->pixel_offset = read_le(4, 10, bitmap->file_bytes.data);
  bitmap->width = kWidth;
  bitmap->height = kHeight;
  bitmap->depth = depth;
  bitmap->top_down = false;
  buffer_allocate(bitmap->pixels, kPixels * 4);
  walk_pixel_area(bitmap.get(), decode_channel);
  return bitmap;
}

// The pictures, made once per depth.
Bitmap* picture(uint16_t depth) {
  static std::map<uint16_t, BitmapPtr> made;
  BitmapPtr& slot = made[depth];
  if (!slot) slot = make_bitmap(depth);
  return slot.get();
}

void report_per_pixel(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPixels));
  state.counters["time/pixel"] =
      benchmark::Counter(static_cast<double>(kPixels),
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}

void BM_DecodeWalk(benchmark::State& state) {
  Bitmap* bitmap = picture(static_cast<uint16_t>(state.range(0)));
  for (auto _ : state) {
    walk_pixel_area(bitmap, decode_channel);
    benchmark::ClobberMemory();
  }
  report_per_pixel(state);
}

void BM_MatchingPass(benchmark::State& state) {
  Bitmap* reference = picture(static_cast<uint16_t>(state.range(0)));
  const BitmapPtr target(bitmap_copy(reference));
  const ColourRule rule{255, 0, 0, 0, 0, 255};
  for (auto _ : state) {
    paint_matching_pixels(reference, target.get(), rule);
    benchmark::ClobberMemory();
  }
  report_per_pixel(state);
}

void BM_EncodeWalk(benchmark::State& state) {
  Bitmap* bitmap = picture(static_cast<uint16_t>(state.range(0)));
  for (auto _ : state) {
    walk_pixel_area(bitmap, encode_channel);
    benchmark::ClobberMemory();
  }
  report_per_pixel(state);
}

// For scale: copying a whole record (file bytes and grid), as a run on one
// file does, fresh memory included.
void BM_CopyRecord(benchmark::State& state) {
  Bitmap* bitmap = picture(static_cast<uint16_t>(state.range(0)));
  for (auto _ : state) {
    const BitmapPtr copy(bitmap_copy(bitmap));
    benchmark::DoNotOptimize(copy->pixels.data);
    benchmark::ClobberMemory();
  }
  report_per_pixel(state);
}

BENCHMARK(BM_DecodeWalk)->ArgName("depth")->Arg(24)->Arg(32);
BENCHMARK(BM_MatchingPass)->ArgName("depth")->Arg(24)->Arg(32);
BENCHMARK(BM_EncodeWalk)->ArgName("depth")->Arg(24)->Arg(32);
BENCHMARK(BM_CopyRecord)->ArgName("depth")->Arg(24)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
