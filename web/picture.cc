// The page's way into the program's own loader. The preview, its colour
// picker and the check made when a file is chosen read the file with
// bitmap_load, the reader of a run, so that what the page shows and picks is
// what the matching pass compares: colour masks, row order and every test
// included. Only the web build has these calls (see web/CMakeLists.txt).
//
// A file that the loader refuses ends the module instance with the loader's
// line on standard error, as it ends a run; the page opens each file in a
// worker of its own, so that the failure ends only that worker.
#include <cstdint>

#include "bitmap/bitmap.h"

namespace {

// The picture's row `from_top` rows below its top, as a row of the grid,
// which counts from the bottom.
uint32_t grid_row(const Bitmap* picture, uint32_t from_top) {
  return picture->height - 1 - from_top;
}

// The pixel of `count` pixels at `position`, a coordinate of the picture.
uint32_t pixel_at(double position, uint32_t count) {
  if (!(position >= 0)) return 0;
  if (position >= count) return count - 1;
  return static_cast<uint32_t>(position);
}

}  // namespace

extern "C" {

// Loads the input handed in as `name` and returns its record. The record
// keeps its file's bytes until it is closed, though a view needs only the
// grid: let go first, they would leave a hole in the heap that the small
// buffers of the views then split, and a run after them would find no room
// there for a file as large.
Bitmap* recolor_picture_open(const char* name) { return bitmap_load(name); }

uint32_t recolor_picture_width(const Bitmap* picture) {
  return bitmap_width(picture);
}

uint32_t recolor_picture_height(const Bitmap* picture) {
  return bitmap_height(picture);
}

// Red, green and blue of the pixel `x` from the left and `y` from the top,
// as 0xRRGGBB; 0 outside the picture.
uint32_t recolor_picture_pixel(const Bitmap* picture, uint32_t x, uint32_t y) {
  if (x >= picture->width || y >= picture->height) return 0;
  uint8_t red, green, blue;
  bitmap_get_pixel(picture, x, grid_row(picture, y), &red, &green, &blue);
  return uint32_t{red} << 16 | uint32_t{green} << 8 | blue;
}

// Writes `columns` x `rows` pixels of red, green, blue and an opaque fourth
// byte to `out`, top row first: the region `width` x `height` pixels wide
// whose top left corner is `left` pixels from the picture's left and `top`
// from its top, each written pixel the picture's pixel under its centre.
// Parts of the region outside the picture take its nearest edge.
void recolor_picture_view(const Bitmap* picture, double left, double top,
                          double width, double height, uint32_t columns,
                          uint32_t rows, uint8_t* out) {
  const double across = width / columns;
  const double down = height / rows;
  for (uint32_t j = 0; j < rows; ++j) {
    const uint32_t y =
        grid_row(picture, pixel_at(top + (j + 0.5) * down, picture->height));
    for (uint32_t i = 0; i < columns; ++i) {
      const uint32_t x = pixel_at(left + (i + 0.5) * across, picture->width);
      uint8_t* pixel = out + (uint64_t{j} * columns + i) * 4;
      bitmap_get_pixel(picture, x, y, &pixel[0], &pixel[1], &pixel[2]);
      pixel[3] = 255;
    }
  }
}

void recolor_picture_close(Bitmap* picture) { bitmap_free(picture); }

}  // extern "C"
