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
  const int32_t find_red = rule.find_red;
  const int32_t find_green = rule.find_green;
  const int32_t find_blue = rule.find_blue;
  const uint32_t width = bitmap_width(reference);
  const uint32_t height = bitmap_height(reference);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t red, green, blue;
      bitmap_get_pixel(reference, x, y, &red, &green, &blue);
      // All three channels are compared, without a branch for each.
      const bool match =
          (red == find_red) & (green == find_green) & (blue == find_blue);
      if (match) bitmap_set_pixel(target, x, y, new_red, new_green, new_blue);
    }
  }
}
