// Saving a Bitmap: re-encoding the grid into the file bytes and writing them
// to the output.
#include <cstdio>
#include <cstdlib>

#include "bitmap/bitmap.h"
#include "bitmap/pixel_walk.h"
#include "bitmap/platform.h"

namespace {

// The encoding, in the order of the file: the stored rows up to the one
// that holds a given byte, each once.
struct Encoding {
  Bitmap* bitmap;
  uint64_t row_stride;
  uint32_t rows_done;  // stored rows encoded, from the file's first on
};

void encode_before(void* context, size_t end) {
  Encoding& encoding = *static_cast<Encoding*>(context);
  Bitmap* bitmap = encoding.bitmap;
  if (end <= bitmap->pixel_offset) return;
  // The stored rows that start before `end`.
  const uint64_t starting =
      (end - bitmap->pixel_offset + encoding.row_stride - 1) /
      encoding.row_stride;
  const uint32_t rows = starting < bitmap->height
                            ? static_cast<uint32_t>(starting)
                            : bitmap->height;
  if (rows <= encoding.rows_done) return;
  // Stored row r is grid row r of a bottom-up file, and grid row
  // height - 1 - r of a top-down one.
  if (bitmap->top_down) {
    encode_pixel_rows(bitmap, bitmap->height - rows,
                      bitmap->height - encoding.rows_done);
  } else {
    encode_pixel_rows(bitmap, encoding.rows_done, rows);
  }
  encoding.rows_done = rows;
}

}  // namespace

void bitmap_save(Bitmap* bitmap, const char* path) {
  // Encoded as the bytes are written: the first rows can be on their way to
  // the disk while the next are encoded.
  Encoding encoding{bitmap, row_layout(bitmap->depth, bitmap->width).row_stride,
                    0};
  OutputMaker maker;
  maker.make = encode_before;
  maker.context = &encoding;
  const int error = platform_write_output(path, bitmap->file_bytes.data,
                                          bitmap->file_bytes.size, &maker);
  if (error != 0) {
    std::fprintf(stderr, "Error writing file: %s\n",
                 platform_error_text(error));
    std::exit(1);
  }
}
