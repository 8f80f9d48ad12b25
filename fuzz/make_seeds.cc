// Writes the fuzz harness's starting inputs into a folder: small valid BMP
// files of both depths and orientations, with row padding, palette and gap
// bytes before the pixels and bytes after them, and colour masks in other
// byte orders, each behind the harness's header (see fuzz_recolor.cc). Every
// seed loads, paints and saves, but those named "refused-": files of the
// kinds the loader refuses though they are whole (colour masks it cannot
// paint, compressed pixels), from which the fuzzer can reach the edges of
// those rules.
//
//   make_seeds FOLDER
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "tests/bmp_fixture.h"

namespace {

// Mode bits of the harness's first byte.
constexpr uint8_t kTwoFiles = 1;
constexpr uint8_t kOutputOverReference = 2;
constexpr uint8_t kOutputExists = 4;
constexpr uint8_t kFindOutOfRange = 8;
constexpr uint8_t kNegativeNewColour = 16;

struct Seed {
  const char* name;
  uint8_t mode;
  BmpShape reference;
  std::optional<BmpShape> target = std::nullopt;  // two-file mode only
  uint32_t cut = 0;  // bytes dropped from the end of the (last) file
};

BmpShape bmp(uint32_t width, uint32_t height, uint16_t depth, bool top_down) {
  BmpShape shape;
  shape.width = width;
  shape.height = height;
  shape.depth = depth;
  shape.top_down = top_down;
  return shape;
}

BmpShape with_extras(BmpShape shape, uint32_t info_size, uint32_t palette,
                     uint32_t gap, uint32_t trailing) {
  shape.info_size = info_size;
  shape.palette_bytes = palette;
  shape.gap_bytes = gap;
  shape.trailing_bytes = trailing;
  return shape;
}

// The default pattern with every third pixel pure red, the colour the seeds
// look for, and the pixel after each of them a colour one channel away from
// it.
BmpShape with_red(BmpShape shape) {
  const Rgba near_misses[] = {{254, 0, 0, 0}, {255, 1, 0, 0}, {255, 0, 1, 0}};
  for (uint32_t i = 0; i < shape.width * shape.height; ++i) {
    Rgba colour = pattern_colour(i % shape.width, i / shape.width);
    if (i % 3 == 0) colour = {255, 0, 0, colour.fourth};
    if (i % 3 == 1) colour = near_misses[i / 3 % 3];
    shape.pixels.push_back(colour);
  }
  return shape;
}

// Writes one seed: the harness's header, then the file or files.
void write_seed(const std::string& folder, const Seed& seed) {
  Bytes reference = build_bmp(seed.reference);
  Bytes target = seed.target ? build_bmp(*seed.target) : Bytes();
  Bytes& last = seed.target ? target : reference;
  last.resize(last.size() - seed.cut);

  // Header: mode, red 255 0 0 to find, 0 0 255 to paint, split point.
  Bytes input = {seed.mode, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0};
  put_le(input, 7, 4, reference.size());
  input.insert(input.end(), reference.begin(), reference.end());
  input.insert(input.end(), target.begin(), target.end());
  write_file(folder + "/" + seed.name, input);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];

  const Seed seeds[] = {
      {"one-24-bottom-up-padded", 0, with_red(bmp(3, 2, 24, false))},
      {"one-24-top-down-palette-gap-trailing", kOutputOverReference,
       with_red(with_extras(bmp(5, 3, 24, true), 40, 8, 2, 5))},
      {"one-32-bottom-up-v4-header-trailing", kOutputExists,
       with_red(with_extras(bmp(2, 3, 32, false), 108, 0, 0, 1))},
      {"one-32-top-down-v5-header-gap", 0,
       with_red(with_extras(bmp(4, 2, 32, true), 124, 0, 6, 0))},
      {"one-24-ends-in-last-row-padding", 0, with_red(bmp(2, 2, 24, false)),
       std::nullopt, 1},
      {"one-24-single-pixel-no-match", kFindOutOfRange | kNegativeNewColour,
       with_red(bmp(1, 1, 24, false))},
      {"two-24-reference-smaller-than-32-target", kTwoFiles,
       with_red(bmp(2, 2, 24, false)),
       with_extras(bmp(3, 3, 32, true), 40, 4, 0, 2)},
      {"two-32-top-down-24-bottom-up-over-reference",
       kTwoFiles | kOutputOverReference, with_red(bmp(3, 2, 32, true)),
       with_extras(bmp(3, 2, 24, false), 40, 0, 3, 4)},
      {"one-32-abgr-masks", 0, with_red(with_byte_masks(bmp(3, 2, 32, false),
                                                        3, 2, 1))},
      {"one-32-rgba-alphabitfields-v5-top-down", kOutputOverReference,
       with_red(with_byte_masks(with_extras(bmp(2, 3, 32, true), 124, 0, 0, 2),
                                0, 1, 2, 6))},
      {"two-32-abgr-masks-over-24-plain", kTwoFiles,
       with_red(with_byte_masks(bmp(2, 2, 32, false), 3, 2, 1)),
       bmp(3, 2, 24, false)},
      {"one-24-standard-masks", 0,
       with_red(with_mask_fields(bmp(3, 2, 24, false), 3, 0xFF0000, 0xFF00, 0xFF))},
      {"refused-32-masks-10-10-10-2", 0,
       with_red(with_mask_fields(bmp(3, 2, 32, false), 3, 0x3FF00000, 0x000FFC00,
                            0x000003FF))},
      {"refused-32-masks-5-6-5", 0,
       with_red(
           with_mask_fields(bmp(3, 2, 32, false), 3, 0xF800, 0x07E0, 0x001F))},
      {"refused-32-masks-overlapping-alphabitfields", 0,
       with_red(with_mask_fields(bmp(3, 2, 32, false), 6, 0xFF0000, 0xFF0000, 0xFF,
                            0xFF000000))},
      {"refused-24-masks-in-rgb-order", 0,
       with_red(with_mask_fields(bmp(3, 2, 24, false), 3, 0xFF, 0xFF00, 0xFF0000))},
      {"refused-32-masks-cut-off", 0, [] {
         BmpShape shape = with_red(bmp(1, 1, 32, false));
         shape.compression = 3;
         return shape;
       }()},
      {"refused-24-rle8", 0, [] {
         BmpShape shape = with_red(bmp(3, 2, 24, false));
         shape.compression = 1;
         return shape;
       }()},
      {"refused-32-jpeg-v5-header", 0, [] {
         BmpShape shape = with_red(with_extras(bmp(2, 2, 32, false), 124, 0,
                                               0, 0));
         shape.compression = 4;
         return shape;
       }()},
      {"refused-two-png-target", kTwoFiles, with_red(bmp(2, 2, 24, false)),
       [] {
         BmpShape shape = bmp(2, 2, 24, false);
         shape.compression = 5;
         return shape;
       }()},
  };

  try {
    for (const Seed& seed : seeds) write_seed(folder, seed);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
