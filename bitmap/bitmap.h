// The bitmap unit: an uncompressed BMP file held in memory, and its reading and
// writing.
//
// A Bitmap keeps two views of one file side by side: the file's bytes exactly
// as read, and a decoded grid of four bytes per pixel that callers read and
// paint. Saving re-encodes the grid into the file bytes and writes them whole,
// so every byte outside the pixel area (headers, palette, colour masks, row
// padding, anything after the pixels) reaches the output unchanged.
//
// Header fields read (unsigned little-endian, at these offsets; no other
// header byte is read):
//
//   offset  size  field
//        0     2  signature "BM"
//       10     4  byte offset of the pixel area         -> pixel_offset
//       14     4  information header size
//       18     4  width in pixels                       -> width
//       22     4  height in rows; negative = top-down   -> height (row count)
//       28     2  bits per pixel, 24 or 32              -> depth
//       30     4  compression, when the information header size is 40 or
//                 more and the file holds the field
//       54     4  red mask    \  with compression 3 (BI_BITFIELDS) or
//       58     4  green mask   > 6 (BI_ALPHABITFIELDS) only: inside a version
//       62     4  blue mask   /  2 to 5 header, or right after a 40-byte one
//
// Compression: 0, and any value not named here, is plain pixels; 1, 2, 4 and
// 5 (RLE8, RLE4, JPEG, PNG; OS/2's RLE24 is 4 too) are refused; 3 and 6 give
// the colour masks. A header of fewer than 40 bytes (OS/2's 12 and 16) holds
// no compression field: plain pixels.
//
// Colour masks: each must be one whole byte of the pixel (0xff shifted by 0,
// 8, 16 or 24 bits, within the pixel's size) and the three at different
// places; those bytes are then read as red, green and blue. A 24-bit file
// takes only the standard masks (red 0xff0000, green 0xff00, blue 0xff).
// Any other mask, one that overlaps another, or one cut off by the end of
// the file is refused. The alpha mask is not read: the byte of a 32-bit
// pixel that holds no colour is carried as it is, whatever it holds.
//
// Pixel area: rows of ((depth * width + 31) / 32) * 4 bytes from pixel_offset
// on. Plain pixels, and those of the standard masks, are stored blue, green,
// red (then the fourth byte of a 32-bit pixel). Grid slots: 0 red, 1 green,
// 2 blue, 3 the byte of a 32-bit pixel that holds no colour, carried through
// untouched (unused for 24-bit files). The record's channel layout says which
// byte of the stored pixel each slot comes from.
//
// Grid position (x, y): x is the column from the left, y the row from the
// bottom of the picture, for bottom-up files (the usual kind, first stored row
// at the bottom) and top-down files (negative height, first stored row at the
// top) alike. A top-down file is written back top-down.
//
// Limits: the file must be at most 2^32 - 1 bytes long and hold the 30 header
// bytes; width 1 to 2^31 - 1; height nonzero and not -2^31; every pixel byte
// must lie within the file.
//
// Where a file is accepted or refused: every test above is made in one
// place, check_header in bitmap.cc, right after the file is read whole, in
// the order of the messages listed at bitmap_load; a record that passes is
// walked with no further test.
//
// Failures end the process where they are found: fatal_error writes one line
// to standard error and exits with status 1. No operation returns an error.
#ifndef RECOLOR_BITMAP_BITMAP_H_
#define RECOLOR_BITMAP_BITMAP_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/config.h"
#include "platform/platform.h"

// Owned heap bytes, zero when allocated; large buffers are mapped pages of
// their own, aligned to the page size. Moves transfer ownership; copies are
// not allowed.
struct ByteBuffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool mapped = false;  // a mapping of its own (else from calloc)

  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();
};

// Gives `buffer` `size` zero bytes, releasing what it held.
// Ends the process with "Out of memory" when the memory cannot be had.
void buffer_allocate(ByteBuffer& buffer, uint64_t size);

// Releases the buffer's memory; it is then empty.
void buffer_release(ByteBuffer& buffer);

// Which byte of a stored pixel each grid slot comes from and goes back to:
// byte_of_slot[0] for red, [1] green, [2] blue, [3] the byte that holds no
// colour (32-bit pixels only). The four are different bytes of the pixel.
// The standard layout is that of plain pixels, blue, green, red, fourth
// byte; 24-bit files always have it.
struct ChannelLayout {
  uint8_t byte_of_slot[4] = {2, 1, 0, 3};
};

inline bool is_standard_layout(const ChannelLayout& layout) {
  return layout.byte_of_slot[0] == 2 && layout.byte_of_slot[1] == 1 &&
         layout.byte_of_slot[2] == 0 && layout.byte_of_slot[3] == 3;
}

struct Bitmap {
  uint32_t file_size = 0;  // bytes in file_bytes and bytes written on save
  ByteBuffer file_bytes;   // the whole file as read
  uint32_t pixel_offset = 0;
  uint32_t width = 0;
  uint32_t height = 0;     // number of rows, whatever the file's orientation
  uint32_t depth = 0;      // bits per pixel: 24 or 32
  ByteBuffer pixels;       // width * height * 4 bytes, row 0 at the bottom
  bool top_down = false;   // rows are stored top row first
  ChannelLayout channels;  // where each slot is in a stored pixel
  InputIdentity source;    // which file was read (platform_input_identity)
};

// Writes `message` and a newline to standard error and exits with status 1.
[[noreturn]] void fatal_error(const char* message);

// Reads, tests and decodes the BMP file at `path`. Returns a new record owned
// by the caller (release it with bitmap_free). Every failure ends the process
// with its message: "Error opening file: <reason>", "There was a problem
// reading the file", "Invalid file type", "Truncated file header", "Invalid
// file depth", "Unsupported compression", "Unsupported colour masks",
// "Invalid image dimensions", "Truncated pixel data" or "Out of memory". The
// file's tests run in that order, the first failure deciding the message:
// whether the file is of a kind that can be painted comes before whether it
// is whole, so a compressed file is named so, not called truncated.
Bitmap* bitmap_load(const char* path);

// Loads the BMP file at `path` as bitmap_load does, unless the file opened
// there is the one that `loaded` was read from (the same file to the
// system, by whatever name: platform_same_input): then it reads nothing and
// returns `loaded` itself, one record for both. The file is opened in
// either case, so a name that cannot be opened fails as in bitmap_load.
// The caller releases the record once when it is `loaded`.
Bitmap* bitmap_load_unless_loaded(const char* path, Bitmap* loaded);

// Encodes the grid into the record's file bytes and writes them to `path`
// through the platform's output (platform_open_output). A regular file (or a
// link to one, or a new name) is replaced atomically: the bytes go to a
// temporary file in the same folder, which is synced and put in the final
// file's place, keeping what the file carries (its permissions and more).
// Anything else that exists (a device, a FIFO) is written directly. On any
// failure the existing file is left as it was and the process ends with
// "Error writing file: <reason>".
void bitmap_save(Bitmap* bitmap, const char* path);

// Returns a deep copy of `source`, owned by the caller; it shares no memory
// with the source. Ends the process with "Out of memory" on failure.
Bitmap* bitmap_copy(const Bitmap* source);

// Releases the grid, the file bytes and the record. Accepts nullptr.
void bitmap_free(Bitmap* bitmap);

inline uint32_t bitmap_width(const Bitmap* bitmap) { return bitmap->width; }
inline uint32_t bitmap_height(const Bitmap* bitmap) { return bitmap->height; }
inline uint32_t bitmap_depth(const Bitmap* bitmap) { return bitmap->depth; }

// A grid pixel as one 32-bit value with red in the low byte, then green, blue
// and the fourth byte, whatever the processor's byte order, and back. The
// accessors below move whole four-byte pixels, which a loop over the grid
// turns into vector loads, blends and stores; byte by byte it could not.
inline uint32_t bitmap_load_slots(const uint8_t* pixel) {
  uint32_t value;
  std::memcpy(&value, pixel, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap32(value);
#endif
  return value;
}

inline void bitmap_store_slots(uint8_t* pixel, uint32_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  value = __builtin_bswap32(value);
#endif
  std::memcpy(pixel, &value, 4);
}

// Reads the red, green and blue of grid position (x, y). The coordinates are
// not tested: callers keep x < width and y < height.
inline void bitmap_get_pixel(const Bitmap* bitmap, uint32_t x, uint32_t y,
                             uint8_t* red, uint8_t* green, uint8_t* blue) {
  const uint32_t value = bitmap_load_slots(
      bitmap->pixels.data + (uint64_t{y} * bitmap->width + x) * 4);
  *red = static_cast<uint8_t>(value);
  *green = static_cast<uint8_t>(value >> 8);
  *blue = static_cast<uint8_t>(value >> 16);
}

// Sets the red, green and blue of grid position (x, y); the fourth byte stays.
// The coordinates are not tested: callers keep x < width and y < height.
inline void bitmap_set_pixel(Bitmap* bitmap, uint32_t x, uint32_t y,
                             uint8_t red, uint8_t green, uint8_t blue) {
  uint8_t* pixel = bitmap->pixels.data + (uint64_t{y} * bitmap->width + x) * 4;
  bitmap_store_slots(pixel, (bitmap_load_slots(pixel) & 0xFF000000u) | red |
                                uint32_t{green} << 8 | uint32_t{blue} << 16);
}

// For loops over the grid that must be fast (the matching pass): the
// instruction set that the unit's passes take, and a view of a record that
// keeps its fields in registers.

// Forces inlining, so that a walk given a constant visitor becomes a loop
// with the visitor's body in it.
#if defined(_MSC_VER)
#define RECOLOR_ALWAYS_INLINE __forceinline
#elif defined(__GNUC__) || defined(__clang__)
#define RECOLOR_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define RECOLOR_ALWAYS_INLINE inline
#endif

// Keeps a function out of line, where inlining it slows its loops down.
#if defined(_MSC_VER)
#define RECOLOR_NEVER_INLINE __declspec(noinline)
#elif defined(__GNUC__) || defined(__clang__)
#define RECOLOR_NEVER_INLINE __attribute__((noinline))
#else
#define RECOLOR_NEVER_INLINE
#endif

// The pixel passes (the loops over the pixels that must be fast: decoding,
// encoding and the matching pass) are compiled twice where the build has
// AVX2 (RECOLOR_HAVE_AVX2: GCC and Clang on x86, found by CMake): for the
// baseline processor, the portable pass, and for AVX2, with the choice made
// once at run time. Elsewhere only the portable pass exists. A pass of the
// caller's own compiled for AVX2 is marked RECOLOR_TARGET_AVX2.
#if RECOLOR_HAVE_AVX2
#define RECOLOR_TARGET_AVX2 __attribute__((target("avx2")))
#endif

enum class PixelPass {
  kPortable,  // the baseline instructions of the build's processor
  kAvx2,      // AVX2, on x86 processors that have it
};

// The pixel pass that the compiled loops take. The first call picks it: AVX2
// when the build has that pass and the processor and system support it, else
// the portable one.
PixelPass bitmap_pixel_pass();

// True when this build and processor can take `pass`.
bool bitmap_pixel_pass_available(PixelPass pass);

// Makes the loops take `pass` from now on, so that tests and benchmarks can
// run both in one process. Returns false, and changes nothing, when the pass
// is not available.
bool bitmap_select_pixel_pass(PixelPass pass);

// The one place that takes the choice: NAME_avx2(arguments...) on the AVX2
// pass, NAME_portable(arguments...) on the portable one (the only one that a
// build without AVX2 defines).
#if RECOLOR_HAVE_AVX2
#define RECOLOR_CALL_PIXEL_PASS(name, ...)                            \
  (bitmap_pixel_pass() == PixelPass::kAvx2 ? name##_avx2(__VA_ARGS__) \
                                           : name##_portable(__VA_ARGS__))
#else
#define RECOLOR_CALL_PIXEL_PASS(name, ...) name##_portable(__VA_ARGS__)
#endif

// A copy of a record's fields, pointing at the same buffers and owning
// nothing (it is never destroyed). Its address stays with the code that made
// it, so the compiler knows that no pixel byte stored through it can change a
// field, and keeps the buffer addresses and sizes in registers in a loop over
// the pixels instead of reloading them after every store. Changes to its
// fields do not reach the record.
union BitmapView {
  Bitmap record;
  explicit BitmapView(const Bitmap* bitmap) : record() {
    record.file_size = bitmap->file_size;
    record.file_bytes.data = bitmap->file_bytes.data;
    record.file_bytes.size = bitmap->file_bytes.size;
    record.pixel_offset = bitmap->pixel_offset;
    record.width = bitmap->width;
    record.height = bitmap->height;
    record.depth = bitmap->depth;
    record.pixels.data = bitmap->pixels.data;
    record.pixels.size = bitmap->pixels.size;
    record.top_down = bitmap->top_down;
    record.channels = bitmap->channels;
  }
  ~BitmapView() {}
};

#endif  // RECOLOR_BITMAP_BITMAP_H_
