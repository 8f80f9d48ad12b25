// Saving a Bitmap: re-encoding the grid into the file bytes and writing them
// to the output.
#include <cstdio>
#include <cstdlib>

#include "bitmap/bitmap.h"
#include "bitmap/pixel_walk.h"
#include "bitmap/platform.h"

void bitmap_save(Bitmap* bitmap, const char* path) {
  walk_pixel_area(bitmap, encode_channel);
  const int error = platform_write_output(path, bitmap->file_bytes.data,
                                          bitmap->file_bytes.size);
  if (error != 0) {
    std::fprintf(stderr, "Error writing file: %s\n",
                 platform_error_text(error));
    std::exit(1);
  }
}
