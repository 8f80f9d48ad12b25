// The Bitmap record, its buffers, and loading a BMP file into it.
#include "bitmap/bitmap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitmap/pixel_walk.h"
#include "platform/platform.h"

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data(other.data), size(other.size), mapped(other.mapped) {
  other.data = nullptr;
  other.size = 0;
  other.mapped = false;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    buffer_release(*this);
    data = other.data;
    size = other.size;
    mapped = other.mapped;
    other.data = nullptr;
    other.size = 0;
    other.mapped = false;
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { buffer_release(*this); }

void buffer_allocate(ByteBuffer& buffer, uint64_t size) {
  buffer_release(buffer);
  if (size == 0) return;
  const size_t wanted = static_cast<size_t>(size);
  if (wanted != size) fatal_error("Out of memory");
  if (wanted >= kLargeBuffer) {
    buffer.data = platform_map_pages(wanted);
    if (buffer.data == nullptr) fatal_error("Out of memory");
    buffer.size = wanted;
    buffer.mapped = true;
    return;
  }
  buffer.data = static_cast<uint8_t*>(std::calloc(wanted, 1));
  if (buffer.data == nullptr) fatal_error("Out of memory");
  buffer.size = wanted;
}

void buffer_release(ByteBuffer& buffer) {
  if (buffer.mapped) {
    platform_unmap_pages(buffer.data, buffer.size);
  } else {
    std::free(buffer.data);
  }
  buffer.data = nullptr;
  buffer.size = 0;
  buffer.mapped = false;
}

void fatal_error(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::exit(1);
}

namespace {

// Length of the open file, which is left positioned at its start. A file
// whose length cannot be taken (a pipe, a folder) or that is too long for the
// record ends the process.
uint32_t file_length(InputFile file) {
  uint64_t length = 0;
  if (!platform_input_length(file, &length) || length > UINT32_MAX) {
    fatal_error("There was a problem reading the file");
  }
  return static_cast<uint32_t>(length);
}

// Reads exactly `length` bytes from the open file into `buffer`; a short read
// or a read error ends the process.
void read_whole_file(InputFile file, uint32_t length, ByteBuffer& buffer) {
  buffer_allocate(buffer, length);
  if (!platform_read_input(file, buffer.data, length)) {
    fatal_error("There was a problem reading the file");
  }
}

// The grid is fresh memory, all zero.
void decode_pixels(Bitmap* bitmap) {
  const uint64_t grid_bytes = uint64_t{bitmap->width} * bitmap->height * 4;
  buffer_allocate(bitmap->pixels, grid_bytes);
  decode_zeroed_pixel_area(bitmap, grid_bytes >= kStreamingGridBytes);
}

// BMP compression values (offset 30).
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
// Also OS/2's Huffman 1D, for 1-bit pixels only, which the depth test has
// refused.
constexpr uint32_t kBitfields = 3;
constexpr uint32_t kJpeg = 4;  // also OS/2's RLE24
constexpr uint32_t kPng = 5;
constexpr uint32_t kAlphaBitfields = 6;

// The byte of a pixel of `bytes_per_pixel` bytes that `mask` selects when
// it is one whole byte (0xff shifted by 0, 8, 16 or 24 bits, within the
// pixel); -1 for any other mask.
int mask_byte(uint32_t mask, uint32_t bytes_per_pixel) {
  for (uint32_t byte = 0; byte < bytes_per_pixel; ++byte) {
    if (mask == uint32_t{0xFF} << (8 * byte)) return static_cast<int>(byte);
  }
  return -1;
}

// The channel layout that the colour masks at offsets 54, 58 and 62 give,
// or the end of the process when they give none that can be painted safely.
ChannelLayout layout_from_masks(const Bitmap* bitmap) {
  if (bitmap->file_size < 66) fatal_error("Unsupported colour masks");
  const uint8_t* bytes = bitmap->file_bytes.data;
  const uint32_t bytes_per_pixel = bitmap->depth / 8;
  ChannelLayout layout;
  bool taken[4] = {false, false, false, false};
  for (uint32_t slot = 0; slot < 3; ++slot) {
    const int byte =
        mask_byte(read_le(4, 54 + 4 * slot, bytes), bytes_per_pixel);
    if (byte < 0 || taken[byte]) fatal_error("Unsupported colour masks");
    taken[byte] = true;
    layout.byte_of_slot[slot] = static_cast<uint8_t>(byte);
  }
  // Readers disagree on 24-bit masks other than the standard ones: those
  // are refused rather than guessed at.
  if (bytes_per_pixel == 3) {
    if (!is_standard_layout(layout)) fatal_error("Unsupported colour masks");
    return layout;
  }
  // The byte left over holds no colour: alpha or unused.
  for (uint32_t byte = 0; byte < 4; ++byte) {
    if (!taken[byte]) layout.byte_of_slot[3] = static_cast<uint8_t>(byte);
  }
  return layout;
}

// The layout of the stored pixels, from the compression field of an
// information header of 40 bytes or more (a shorter one, OS/2's, has no such
// field: plain pixels). Compressed pixels end the process; a value that
// names no compression is plain pixels, as readers take it. So is a file
// that ends before the field (only a picture laid over the header itself
// fits in one).
ChannelLayout pixel_layout(const Bitmap* bitmap) {
  const uint8_t* bytes = bitmap->file_bytes.data;
  if (read_le(4, 14, bytes) < 40 || bitmap->file_size < 34) {
    return ChannelLayout();
  }
  switch (read_le(4, 30, bytes)) {
    case kRle8:
    case kRle4:
    case kJpeg:
    case kPng:
      fatal_error("Unsupported compression");
    case kBitfields:
    case kAlphaBitfields:
      return layout_from_masks(bitmap);
    default:
      return ChannelLayout();
  }
}

bool has_bmp_signature(const uint8_t* bytes) {
  return bytes[0] == 'B' && bytes[1] == 'M';
}

bool is_supported_depth(uint32_t depth) { return depth == 24 || depth == 32; }

// Every test of the file, the one place where a file is accepted or refused,
// in the order that decides which message a file with several faults gets
// (the order of the README's table of messages): first whether this is a
// kind of file that can be painted (signature, header length, depth,
// compression, masks), then whether this file is whole (dimensions, pixel
// area). A compressed file is so named, not taken for a truncated plain one.
// The first failure ends the process where it is found; a record that
// passes can be walked with no further test.
void check_header(Bitmap* bitmap) {
  const uint8_t* bytes = bitmap->file_bytes.data;
  if (bitmap->file_size < 2 || !has_bmp_signature(bytes)) {
    fatal_error("Invalid file type");
  }
  if (bitmap->file_size < 30) fatal_error("Truncated file header");

  bitmap->pixel_offset = read_le(4, 10, bytes);
  bitmap->width = read_le(4, 18, bytes);
  const uint32_t height_field = read_le(4, 22, bytes);
  bitmap->depth = read_le(2, 28, bytes);

  if (!is_supported_depth(bitmap->depth)) fatal_error("Invalid file depth");
  bitmap->channels = pixel_layout(bitmap);

  // The height field is signed: negative marks a top-down file. -2^31 has no
  // positive counterpart.
  if (bitmap->width == 0 || bitmap->width > INT32_MAX || height_field == 0 ||
      height_field == 0x80000000u) {
    fatal_error("Invalid image dimensions");
  }
  bitmap->top_down = (height_field & 0x80000000u) != 0;
  bitmap->height = bitmap->top_down ? 0u - height_field : height_field;

  // The last byte the walk touches, in 64 bits: with width and height below
  // 2^31 and a 32-bit offset, no term can overflow.
  const RowLayout layout = row_layout(bitmap->depth, bitmap->width);
  const uint64_t last_byte =
      uint64_t{bitmap->pixel_offset} +
      (uint64_t{bitmap->height} - 1) * layout.row_stride +
      uint64_t{bitmap->width} * layout.bytes_per_pixel - 1;
  if (last_byte >= bitmap->file_size) fatal_error("Truncated pixel data");
}

// Opens the input at `path`; a failure ends the process.
InputFile open_input(const char* path) {
  InputFile file;
  const int error = platform_open_input(path, &file);
  if (error != 0) {
    std::fprintf(stderr, "Error opening file: %s\n",
                 platform_error_text(error));
    std::exit(1);
  }
  return file;
}

// Reads, tests and decodes the open input `file`, which it closes, into a
// new record.
Bitmap* load_open_input(InputFile file, const InputIdentity& identity) {
  Bitmap* bitmap = new (std::nothrow) Bitmap;
  if (bitmap == nullptr) fatal_error("Out of memory");
  bitmap->source = identity;
  bitmap->file_size = file_length(file);
  read_whole_file(file, bitmap->file_size, bitmap->file_bytes);
  platform_close_input(file);

  check_header(bitmap);
  decode_pixels(bitmap);
  return bitmap;
}

}  // namespace

Bitmap* bitmap_load(const char* path) {
  const InputFile file = open_input(path);
  return load_open_input(file, platform_input_identity(file));
}

Bitmap* bitmap_load_unless_loaded(const char* path, Bitmap* loaded) {
  const InputFile file = open_input(path);
  const InputIdentity identity = platform_input_identity(file);
  if (platform_same_input(identity, loaded->source)) {
    platform_close_input(file);
    return loaded;
  }
  return load_open_input(file, identity);
}

Bitmap* bitmap_copy(const Bitmap* source) {
  Bitmap* copy = new (std::nothrow) Bitmap;
  if (copy == nullptr) fatal_error("Out of memory");
  copy->file_size = source->file_size;
  copy->pixel_offset = source->pixel_offset;
  copy->width = source->width;
  copy->height = source->height;
  copy->depth = source->depth;
  copy->top_down = source->top_down;
  copy->channels = source->channels;
  copy->source = source->source;
  buffer_allocate(copy->file_bytes, source->file_bytes.size);
  if (source->file_bytes.size != 0) {
    std::memcpy(copy->file_bytes.data, source->file_bytes.data,
                source->file_bytes.size);
  }
  buffer_allocate(copy->pixels, source->pixels.size);
  if (source->pixels.size != 0) {
    std::memcpy(copy->pixels.data, source->pixels.data, source->pixels.size);
  }
  return copy;
}

void bitmap_free(Bitmap* bitmap) {
  if (bitmap == nullptr) return;
  buffer_release(bitmap->pixels);
  buffer_release(bitmap->file_bytes);
  delete bitmap;
}
