// Micro-benchmarks of the three passes over the pixels that a run of recolor
// makes: decoding the file's pixel area into the grid, the matching pass, and
// encoding the grid back into the file bytes. Each is timed on 24- and 32-bit
// pictures of the bench colour mix (about one pixel in eight pure red), on
// each pixel pass the processor has (avx2:0 the portable one, avx2:1 AVX2),
// at two sizes: 2000 x 1500 pixels, whose buffers are far larger than the
// caches (memory speed), and 500 x 300, whose buffers stay in the second-level
// cache (the passes' own speed). 32-bit pictures are timed a second time
// stored A,B,G,R, as BI_BITFIELDS masks declare (abgr:1), which takes the
// walks of other byte orders than the standard one. The "time/pixel" counter
// gives the time per pixel (n = nanoseconds, p = picoseconds).
//
// The passes are the library's own, called as the loader, the save and the
// command call them: decode_zeroed_pixel_area (the grid's fourth bytes stay
// zero from one decoding to the next, so each decodes into the zeroed grid
// the loader gives it), encode_pixel_rows over every row (bitmap/
// pixel_passes.cc) and paint_matching_pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "bench/colour_mix.h"
#include "bitmap/bitmap.h"
#include "bitmap/pixel_walk.h"
#include "recolor/recolor.h"
#include "tests/bmp_fixture.h"

namespace {

struct FreeBitmap {
  void operator()(Bitmap* bitmap) const { bitmap_free(bitmap); }
};
using BitmapPtr = std::unique_ptr<Bitmap, FreeBitmap>;

// Decodes the record's pixel area into its grid, which is already made and
// all zero: the loader's walk alone, without the loader's allocation of the
// grid, so that each run of the bench decodes into the same memory.
void decode_into_made_grid(Bitmap* bitmap) {
  decode_zeroed_pixel_area(bitmap, bitmap->pixels.size >= kStreamingGridBytes);
}

// A loaded record of a picture of the mix, filled as bitmap_load fills it.
BitmapPtr make_bitmap(uint16_t depth, uint32_t width, uint32_t height,
                      bool abgr) {
  const uint64_t pixels = uint64_t{width} * height;
  BmpShape wanted;
  wanted.width = width;
  wanted.height = height;
  wanted.depth = depth;
  if (abgr) wanted = with_byte_masks(wanted, 3, 2, 1);
  wanted.pixels.resize(pixels);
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
  bitmap->width = width;
  bitmap->height = height;
  bitmap->depth = depth;
  bitmap->top_down = false;
  if (abgr) {
    bitmap->channels.byte_of_slot[0] = 3;
    bitmap->channels.byte_of_slot[1] = 2;
    bitmap->channels.byte_of_slot[2] = 1;
    bitmap->channels.byte_of_slot[3] = 0;
  }
  buffer_allocate(bitmap->pixels, pixels * 4);
  decode_into_made_grid(bitmap.get());
  return bitmap;
}

// The picture of the state's depth and width (its height follows from the
// width: 2000 x 1500 or 500 x 300), made once, after the state's pixel pass
// is selected. Null, with the state skipped, when the processor lacks the
// pass.
Bitmap* picture(benchmark::State& state) {
  const PixelPass pass =
      state.range(1) != 0 ? PixelPass::kAvx2 : PixelPass::kPortable;
  if (!bitmap_select_pixel_pass(pass)) {
    state.SkipWithError("this processor or build has no AVX2 pass");
    return nullptr;
  }
  const uint16_t depth = static_cast<uint16_t>(state.range(0));
  const uint32_t width = static_cast<uint32_t>(state.range(2));
  const uint32_t height = width == 2000 ? 1500 : 300;
  const bool abgr = state.range(3) != 0;
  static std::map<std::tuple<uint16_t, uint32_t, bool>, BitmapPtr> made;
  BitmapPtr& slot = made[{depth, width, abgr}];
  if (!slot) slot = make_bitmap(depth, width, height, abgr);
  return slot.get();
}

void report_per_pixel(benchmark::State& state, const Bitmap* bitmap) {
  const uint64_t pixels = uint64_t{bitmap->width} * bitmap->height;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
  state.counters["time/pixel"] =
      benchmark::Counter(static_cast<double>(pixels),
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}

void BM_DecodeWalk(benchmark::State& state) {
  Bitmap* bitmap = picture(state);
  if (bitmap == nullptr) return;
  for (auto _ : state) {
    decode_into_made_grid(bitmap);
    benchmark::ClobberMemory();
  }
  report_per_pixel(state, bitmap);
}

void BM_MatchingPass(benchmark::State& state) {
  Bitmap* reference = picture(state);
  if (reference == nullptr) return;
  const BitmapPtr target(bitmap_copy(reference));
  const ColourRule rule{255, 0, 0, 0, 0, 255};
  for (auto _ : state) {
    paint_matching_pixels(reference, target.get(), rule);
    benchmark::ClobberMemory();
  }
  report_per_pixel(state, reference);
}

void BM_EncodeWalk(benchmark::State& state) {
  Bitmap* bitmap = picture(state);
  if (bitmap == nullptr) return;
  for (auto _ : state) {
    encode_pixel_rows(bitmap, 0, bitmap->height);
    benchmark::ClobberMemory();
  }
  report_per_pixel(state, bitmap);
}

// For scale: copying a whole record (file bytes and grid), as a run on one
// file does, fresh memory included.
void BM_CopyRecord(benchmark::State& state) {
  Bitmap* bitmap = picture(state);
  if (bitmap == nullptr) return;
  for (auto _ : state) {
    const BitmapPtr copy(bitmap_copy(bitmap));
    benchmark::DoNotOptimize(copy->pixels.data);
    benchmark::ClobberMemory();
  }
  report_per_pixel(state, bitmap);
}

void pass_arguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"depth", "avx2", "width", "abgr"});
  for (const int64_t width : {2000, 500}) {
    for (const int64_t depth : {24, 32}) {
      for (const int64_t avx2 : {0, 1}) {
        benchmark->Args({depth, avx2, width, 0});
        if (depth == 32) benchmark->Args({depth, avx2, width, 1});
      }
    }
  }
}

BENCHMARK(BM_DecodeWalk)->Apply(pass_arguments);
BENCHMARK(BM_MatchingPass)->Apply(pass_arguments);
BENCHMARK(BM_EncodeWalk)->Apply(pass_arguments);
BENCHMARK(BM_CopyRecord)
    ->ArgNames({"depth", "avx2", "width", "abgr"})
    ->Args({24, 0, 2000, 0})
    ->Args({32, 0, 2000, 0});

}  // namespace

BENCHMARK_MAIN();
