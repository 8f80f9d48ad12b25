// The colour replacement command's own logic: the colour numbers and the
// matching pass over the pixels, on the pixel pass the bitmap unit chose.
#include "recolor/recolor.h"

#include <cstdint>

#include "bitmap/bitmap.h"

namespace {

// Red, green and blue as one number: red in the low byte.
inline uint32_t pack_colour(uint8_t red, uint8_t green, uint8_t blue) {
  return uint32_t{red} | uint32_t{green} << 8 | uint32_t{blue} << 16;
}

}  // namespace

int32_t parse_colour_number(const char* text) {
  // White space as the C locale knows it: space, \t, \n, \v, \f, \r.
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Accumulates the magnitude, saturating just past the 32-bit range so that
  // any run of digits fits.
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > int64_t{INT32_MAX} + 1) magnitude = int64_t{INT32_MAX} + 1;
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

namespace {

// The matching pass over the reference's area. Every pixel of the target in
// that area is read and stored again, either as it was or painted: a select
// per pixel, which the compiler turns into vector compares and blends, where
// a store only on a match would leave the loop pixel by pixel. The matches
// are counted a row at a time, as a sum of the compares' results that the
// vectors keep beside the blends. Returns how many pixels were painted.
//
// kInPlace: the reference is the target, one record. Each pixel's compare
// then reads the pixel that the same step paints, before it paints it, and
// no step reads another position: no compare ever sees a painted pixel. The
// loop reads the one grid once, and the compiler sees that its loads and
// stores meet only at the same pixel, so it needs no test of overlap at run
// time to vectorise it. (GCC 12's loop over two records takes as long when
// they are one, but that rests on how its test of overlap is made.)
template <bool kInPlace>
RECOLOR_ALWAYS_INLINE uint64_t paint_area(const Bitmap* reference,
                                          Bitmap* target, uint32_t find,
                                          uint32_t paint) {
  const uint32_t width = bitmap_width(reference);
  const uint32_t height = bitmap_height(reference);
  // Painting stores bytes, which could be the records' fields as far as the
  // compiler knows; views keep them in registers.
  const BitmapView reference_view(reference);
  BitmapView target_view(target);
  target = &target_view.record;
  reference = kInPlace ? target : &reference_view.record;
  uint64_t painted = 0;
  for (uint32_t y = 0; y < height; ++y) {
    // A row holds fewer than 2^31 pixels.
    uint32_t row_painted = 0;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t red, green, blue;
      bitmap_get_pixel(reference, x, y, &red, &green, &blue);
      uint8_t old_red, old_green, old_blue;
      bitmap_get_pixel(target, x, y, &old_red, &old_green, &old_blue);
      const bool match = pack_colour(red, green, blue) == find;
      const uint32_t old = pack_colour(old_red, old_green, old_blue);
      const uint32_t colour = match ? paint : old;
      row_painted += match ? 1 : 0;
      bitmap_set_pixel(target, x, y, static_cast<uint8_t>(colour),
                       static_cast<uint8_t>(colour >> 8),
                       static_cast<uint8_t>(colour >> 16));
    }
    painted += row_painted;
  }
  return painted;
}

uint64_t paint_area_portable(const Bitmap* reference, Bitmap* target,
                             uint32_t find, uint32_t paint) {
  return reference == target
             ? paint_area<true>(reference, target, find, paint)
             : paint_area<false>(reference, target, find, paint);
}

#if RECOLOR_HAVE_AVX2
RECOLOR_TARGET_AVX2 uint64_t paint_area_avx2(const Bitmap* reference,
                                             Bitmap* target, uint32_t find,
                                             uint32_t paint) {
  return reference == target
             ? paint_area<true>(reference, target, find, paint)
             : paint_area<false>(reference, target, find, paint);
}
#endif

}  // namespace

uint64_t paint_matching_pixels(const Bitmap* reference, Bitmap* target,
                               const ColourRule& rule) {
  // A number outside 0 to 255 matches no channel value: nothing to paint.
  const auto in_range = [](int32_t value) {
    return value >= 0 && value <= 255;
  };
  if (!in_range(rule.find_red) || !in_range(rule.find_green) ||
      !in_range(rule.find_blue)) {
    return 0;
  }
  // The three channels compared as one number, with one test. Conversion to
  // an unsigned 8-bit value keeps the low 8 bits of the new colour.
  const uint32_t find = pack_colour(static_cast<uint8_t>(rule.find_red),
                                    static_cast<uint8_t>(rule.find_green),
                                    static_cast<uint8_t>(rule.find_blue));
  const uint32_t paint = pack_colour(static_cast<uint8_t>(rule.new_red),
                                     static_cast<uint8_t>(rule.new_green),
                                     static_cast<uint8_t>(rule.new_blue));
  return RECOLOR_CALL_PIXEL_PASS(paint_area, reference, target, find, paint);
}
