#include "recolor/recolor.h"

#include <cstdint>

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

void paint_matching_pixels(const Bitmap* reference, Bitmap* target,
                           const ColourRule& rule) {
  // Conversion to an unsigned 8-bit value keeps the low 8 bits.
  const uint8_t new_red = static_cast<uint8_t>(rule.new_red);
  const uint8_t new_green = static_cast<uint8_t>(rule.new_green);
  const uint8_t new_blue = static_cast<uint8_t>(rule.new_blue);
  // A number outside 0 to 255 matches no channel value: nothing to paint.
  const auto in_range = [](int32_t value) {
    return value >= 0 && value <= 255;
  };
  if (!in_range(rule.find_red) || !in_range(rule.find_green) ||
      !in_range(rule.find_blue)) {
    return;
  }
  // The three channels compared as one number, with one test.
  const uint32_t find = static_cast<uint32_t>(rule.find_red) |
                        static_cast<uint32_t>(rule.find_green) << 8 |
                        static_cast<uint32_t>(rule.find_blue) << 16;
  const uint32_t width = bitmap_width(reference);
  const uint32_t height = bitmap_height(reference);
  // Painting stores bytes, which could be the records' fields as far as the
  // compiler knows; views keep them in registers.
  const BitmapView reference_view(reference);
  BitmapView target_view(target);
  reference = &reference_view.record;
  target = &target_view.record;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t red, green, blue;
      bitmap_get_pixel(reference, x, y, &red, &green, &blue);
      const bool match =
          (uint32_t{red} | uint32_t{green} << 8 | uint32_t{blue} << 16) == find;
      if (match) bitmap_set_pixel(target, x, y, new_red, new_green, new_blue);
    }
  }
}
