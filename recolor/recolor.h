// The colour replacement command's own logic: the colour numbers and the
// matching pass.
#ifndef RECOLOR_RECOLOR_RECOLOR_H_
#define RECOLOR_RECOLOR_RECOLOR_H_

#include <cstdint>

#include "bitmap/bitmap.h"

// Converts a colour argument: leading white space is skipped, then an optional
// sign, then decimal digits up to the first character that is not one. Text
// with no digits gives 0; a value beyond the 32-bit range is clamped to its
// nearest limit.
int32_t parse_colour_number(const char* text);

struct ColourRule {
  int32_t find_red, find_green, find_blue;  // outside 0..255 never matches
  int32_t new_red, new_green, new_blue;     // painted as their low 8 bits
};

// Wherever `reference` shows the colour to find, paints the pixel of `target`
// at the same position with the new colour; `target` must be at least as wide
// and as tall as `reference`, and may be `reference` itself (one record for
// one file, painted in place: each pixel is compared before it is painted).
// Only red, green and blue are compared or painted. Returns how many pixels
// matched and were painted.
uint64_t paint_matching_pixels(const Bitmap* reference, Bitmap* target,
                               const ColourRule& rule);

#endif  // RECOLOR_RECOLOR_RECOLOR_H_
