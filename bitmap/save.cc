// Saving a Bitmap: the grid re-encoded into the file bytes, which are handed
// to the platform's writer piece by piece in the order of the file, each as
// soon as it is final. A writer that sends a piece on its way before it
// returns (Linux's io_uring writer) then writes the first pieces while the
// next are encoded; the others write each piece as it comes, or at the end.
#include <cstdio>
#include <cstdlib>

#include "bitmap/bitmap.h"
#include "bitmap/pixel_walk.h"
#include "platform/platform.h"

namespace {

// The encoding, in the order of the file: the stored rows up to the one
// that holds a given byte, each once.
struct Encoding {
  Bitmap* bitmap;
  uint64_t row_stride;
  uint32_t rows_done;  // stored rows encoded, from the file's first on
};

// Encodes the stored rows that start before byte `end` of the file, and
// returns the end of the bytes that are then final: those up to the end of
// the last row encoded, or the whole file once every row is. That end is at
// least `end`, or the file's size.
uint64_t encode_before(Encoding& encoding, uint64_t end) {
  Bitmap* bitmap = encoding.bitmap;
  const uint64_t size = bitmap->file_bytes.size;
  if (end > bitmap->pixel_offset) {
    // The stored rows that start before `end`.
    const uint64_t starting =
        (end - bitmap->pixel_offset + encoding.row_stride - 1) /
        encoding.row_stride;
    const uint32_t rows = starting < bitmap->height
                              ? static_cast<uint32_t>(starting)
                              : bitmap->height;
    if (rows > encoding.rows_done) {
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
  }
  if (encoding.rows_done == bitmap->height) return size;
  const uint64_t rows_end =
      bitmap->pixel_offset + uint64_t{encoding.rows_done} * encoding.row_stride;
  return rows_end < size ? rows_end : size;
}

// Encodes the grid and hands the file bytes over to `file`, a piece at a
// time. Returns 0 or the error of the writer.
int encode_and_write(Bitmap* bitmap, OutputFile* file) {
  Encoding encoding{bitmap, row_layout(bitmap->depth, bitmap->width).row_stride,
                    0};
  const uint8_t* bytes = bitmap->file_bytes.data;
  const uint64_t size = bitmap->file_bytes.size;
  uint64_t handed = 0;
  while (handed < size) {
    // Up to the next multiple of the piece size, or a little past it: to
    // the end of the row that holds it.
    const uint64_t next = (handed / kOutputPieceSize + 1) * kOutputPieceSize;
    const uint64_t final_end =
        encode_before(encoding, next < size ? next : size);
    const int error = platform_append(file, bytes + handed,
                                      static_cast<size_t>(final_end - handed));
    if (error != 0) return error;
    handed = final_end;
  }
  return 0;
}

}  // namespace

void bitmap_save(Bitmap* bitmap, const char* path) {
  OutputFile* file = nullptr;
  int error = platform_open_output(path, bitmap->file_bytes.size, &file);
  if (error == 0) {
    error = encode_and_write(bitmap, file);
    if (error == 0) {
      error = platform_finish(file);
    } else {
      platform_abandon(file);
    }
  }
  if (error != 0) {
    // What a save that could not be undone left where, after the reason.
    const char* left = platform_output_left();
    std::fprintf(stderr, "Error writing file: %s%s%s\n",
                 platform_error_text(error), *left != '\0' ? "; " : "", left);
    std::exit(1);
  }
}
