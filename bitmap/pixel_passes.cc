// The compiled passes over the pixel area, decoding and encoding, once for
// the portable pixel pass and once for AVX2, and the choice between the two.
//
// Both run the inline walk of pixel_walk.h with the same visitors; the AVX2
// functions let the compiler use wider vectors. Three row walks are written
// out on their own:
//
//   DecodeZeroedRowAvx2  decoding into a zeroed grid on the AVX2 pass: a
//                        24-bit row stores three of every four grid bytes,
//                        a store with a gap that the vectoriser leaves byte
//                        by byte, so it shuffles eight pixels at a time into
//                        whole grid pixels
//   DecodeMappedRow,     32-bit pixels in another channel layout than the
//   EncodeMappedRow      standard one (blue, green, red, fourth byte), which
//                        colour masks declare: each slot moved by the shift
//                        that the record's layout gives
//   MappedRowAvx2        the same on the AVX2 pass, by a shuffle made from
//                        the layout
#include <cstdint>

#include "bitmap/bitmap.h"
#include "bitmap/pixel_walk.h"

#if RECOLOR_HAVE_AVX2
#include <immintrin.h>
#endif
#if RECOLOR_HAVE_GLIBC_CPU_FEATURES
// The processor features glibc found (see processor_has_avx2).
#include <sys/platform/x86.h>
#elif RECOLOR_HAVE_AVX2
// The CPUID instruction, for processor_has_avx2.
#include <cpuid.h>
#endif

namespace {

// 32-bit pixels in a channel layout other than the standard one.
bool takes_mapped_walk(const Bitmap* bitmap) {
  return bitmap->depth == 32 && !is_standard_layout(bitmap->channels);
}

// The bit position in a stored pixel, read as a little-endian 32-bit value,
// of each grid slot's byte.
struct SlotShifts {
  uint32_t red, green, blue, fourth;
  explicit SlotShifts(const ChannelLayout& layout)
      : red(8u * layout.byte_of_slot[0]),
        green(8u * layout.byte_of_slot[1]),
        blue(8u * layout.byte_of_slot[2]),
        fourth(8u * layout.byte_of_slot[3]) {}
};

// The row walks below take what walk_rows gives a row walk (the arguments
// of VisitorRow's) and begin alike, at the row's first file byte and grid
// pixel.

// Decoding of one row of 32-bit pixels in the record's channel layout: each
// pixel read as one 32-bit value (bitmap_load_slots reads four bytes, the
// first the lowest, as it reads a grid pixel), each slot shifted out of its
// byte. The shifts are the same for the whole walk, so the compiler turns
// the loop into vector shifts of several pixels at a time.
struct DecodeMappedRow {
  RECOLOR_ALWAYS_INLINE void operator()(Bitmap* record, uint64_t first_pixel,
                                        uint64_t first_byte, uint32_t width,
                                        PixelVisitor) const {
    const uint8_t* file = record->file_bytes.data + first_byte;
    uint8_t* grid = record->pixels.data + 4 * first_pixel;
    const SlotShifts at(record->channels);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t stored = bitmap_load_slots(file + 4 * uint64_t{x});
      bitmap_store_slots(grid + 4 * uint64_t{x},
                         (stored >> at.red & 0xFF) |
                             (stored >> at.green & 0xFF) << 8 |
                             (stored >> at.blue & 0xFF) << 16 |
                             (stored >> at.fourth & 0xFF) << 24);
    }
  }
};

// Encoding of one row as above, each slot shifted into its byte.
struct EncodeMappedRow {
  RECOLOR_ALWAYS_INLINE void operator()(Bitmap* record, uint64_t first_pixel,
                                        uint64_t first_byte, uint32_t width,
                                        PixelVisitor) const {
    uint8_t* file = record->file_bytes.data + first_byte;
    const uint8_t* grid = record->pixels.data + 4 * first_pixel;
    const SlotShifts at(record->channels);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t slots = bitmap_load_slots(grid + 4 * uint64_t{x});
      bitmap_store_slots(
          file + 4 * uint64_t{x},
          (slots & 0xFF) << at.red | (slots >> 8 & 0xFF) << at.green |
              (slots >> 16 & 0xFF) << at.blue | (slots >> 24) << at.fourth);
    }
  }
};

// The portable pass: the grid is all zero, so the fourth bytes of a 24-bit
// one stay as they must, and `stream` has no use here. Inlined into its one
// caller, its 24-bit loop takes a quarter longer (GCC 12, micro_bench).
RECOLOR_NEVER_INLINE void decode_zeroed_portable(Bitmap* bitmap,
                                                 bool /*stream*/) {
  if (takes_mapped_walk(bitmap)) {
    walk_rows<4, DecodeMappedRow>(bitmap, decode_channel);
  } else {
    walk_pixel_area(bitmap, decode_channel);
  }
}

void encode_rows_portable(Bitmap* bitmap, uint32_t first_y, uint32_t end_y) {
  if (takes_mapped_walk(bitmap)) {
    walk_rows<4, EncodeMappedRow>(bitmap, encode_channel, first_y, end_y);
  } else {
    walk_pixel_area(bitmap, encode_channel, first_y, end_y);
  }
}

#if RECOLOR_HAVE_AVX2

// Decoding of one row into a zeroed grid, eight pixels at a time. A 24-bit
// step loads the 24 file bytes of eight pixels as two 16-byte halves (pixels
// 0-3 and 4-7, the last four bytes of each half unused) and moves every
// pixel's blue, green and red into grid slots 2, 1 and 0, slot 3 stored as
// the zero it is; the loads reach 4 bytes past the eighth pixel, so a step
// needs ten pixels left in the row, and every byte read is a pixel byte of
// the row. A 32-bit step is one 32-byte load and shuffle. With kStream the grid
// is written with streaming stores, which need 32-byte aligned addresses: the
// visitor's loop takes the pixels before the first such address in the row and
// those after the last whole step.
template <uint32_t kBytesPerPixel, bool kStream>
struct DecodeZeroedRowAvx2 {
  RECOLOR_TARGET_AVX2 void operator()(Bitmap* record, uint64_t first_pixel,
                                      uint64_t first_byte, uint32_t width,
                                      PixelVisitor) const {
    const uint8_t* file = record->file_bytes.data + first_byte;
    uint8_t* grid = record->pixels.data + 4 * first_pixel;
    uint32_t x = 0;
    if (kStream) {
      const uint32_t misaligned =
          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(grid) % 32 / 4);
      x = misaligned == 0 ? 0 : 8 - misaligned;
      if (x > width) x = width;
      walk_row<kBytesPerPixel>(record, first_pixel, first_byte, 0, x,
                               decode_channel);
    }
    // With 24-bit rows each step reads 4 bytes past its eighth pixel.
    const uint32_t needed = kBytesPerPixel == 3 ? 10 : 8;
    for (; width - x >= needed; x += 8) {
      __m256i slots;
      if (kBytesPerPixel == 3) {
        const __m128i low =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(file + 3 * x));
        const __m128i high = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(file + 3 * x + 12));
        const __m256i both =
            _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        slots = _mm256_shuffle_epi8(
            both, _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11,
                                   10, 9, -1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6,
                                   -1, 11, 10, 9, -1));
      } else {
        const __m256i bytes = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(file + 4 * uint64_t{x}));
        slots = _mm256_shuffle_epi8(
            bytes, _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14,
                                    13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9,
                                    8, 11, 14, 13, 12, 15));
      }
      __m256i* out = reinterpret_cast<__m256i*>(grid + 4 * uint64_t{x});
      if (kStream) {
        _mm256_stream_si256(out, slots);
      } else {
        _mm256_storeu_si256(out, slots);
      }
    }
    walk_row<kBytesPerPixel>(record, first_pixel, first_byte, x, width,
                             decode_channel);
  }
};

template <bool kStream>
RECOLOR_TARGET_AVX2 void decode_zeroed_rows_avx2(Bitmap* bitmap) {
  if (bitmap->depth / 8 == 3) {
    walk_rows<3, DecodeZeroedRowAvx2<3, kStream>>(bitmap, decode_channel);
  } else {
    walk_rows<4, DecodeZeroedRowAvx2<4, kStream>>(bitmap, decode_channel);
  }
  // Streaming stores are ordered with later ones only by a fence.
  if (kStream) _mm_sfence();
}

// Decoding (kDecode) or encoding of one row of 32-bit pixels in the
// record's channel layout, eight pixels at a time: one 32-byte load, one
// shuffle that moves every byte of each pixel to its place, one store; the
// row walk of the shifts above for the last pixels. The shuffle's control
// comes from the layout: grid byte s of a pixel is file byte
// byte_of_slot[s] of it.
template <bool kDecode>
struct MappedRowAvx2 {
  RECOLOR_TARGET_AVX2 void operator()(Bitmap* record, uint64_t first_pixel,
                                      uint64_t first_byte, uint32_t width,
                                      PixelVisitor visit) const {
    const uint8_t* byte_of_slot = record->channels.byte_of_slot;
    alignas(32) uint8_t control[32];
    for (uint32_t pixel = 0; pixel < 8; ++pixel) {
      // Each 16-byte half is shuffled on its own: indices within the half.
      const uint32_t base = 4 * (pixel % 4);
      for (uint32_t slot = 0; slot < 4; ++slot) {
        if (kDecode) {
          control[4 * pixel + slot] =
              static_cast<uint8_t>(base + byte_of_slot[slot]);
        } else {
          control[4 * pixel + byte_of_slot[slot]] =
              static_cast<uint8_t>(base + slot);
        }
      }
    }
    const __m256i moves =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(control));
    const uint8_t* from = kDecode ? record->file_bytes.data + first_byte
                                  : record->pixels.data + 4 * first_pixel;
    uint8_t* to = kDecode ? record->pixels.data + 4 * first_pixel
                          : record->file_bytes.data + first_byte;
    uint32_t x = 0;
    for (; width - x >= 8; x += 8) {
      const __m256i bytes = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(from + 4 * uint64_t{x}));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * uint64_t{x}),
                          _mm256_shuffle_epi8(bytes, moves));
    }
    if (x == width) return;
    if (kDecode) {
      DecodeMappedRow()(record, first_pixel + x, first_byte + 4 * uint64_t{x},
                        width - x, visit);
    } else {
      EncodeMappedRow()(record, first_pixel + x, first_byte + 4 * uint64_t{x},
                        width - x, visit);
    }
  }
};

RECOLOR_TARGET_AVX2 void decode_zeroed_avx2(Bitmap* bitmap, bool stream) {
  if (takes_mapped_walk(bitmap)) {
    walk_rows<4, MappedRowAvx2<true>>(bitmap, decode_channel);
  } else if (stream) {
    decode_zeroed_rows_avx2<true>(bitmap);
  } else {
    decode_zeroed_rows_avx2<false>(bitmap);
  }
}

RECOLOR_TARGET_AVX2 void encode_rows_avx2(Bitmap* bitmap, uint32_t first_y,
                                          uint32_t end_y) {
  if (takes_mapped_walk(bitmap)) {
    walk_rows<4, MappedRowAvx2<false>>(bitmap, encode_channel, first_y, end_y);
  } else {
    walk_pixel_area(bitmap, encode_channel, first_y, end_y);
  }
}

// The C library has already asked the processor (and, for the wider
// registers, the system) what it supports, to pick its own string
// functions; where it tells (glibc 2.33 and later, built with GCC) its
// answer is taken. Elsewhere the processor is asked here, once per process
// (the caller keeps the answer): AVX2 is usable when the processor has it
// and the system saves the 256-bit registers on a switch of task (XGETBV's
// SSE and AVX state bits, read only where OSXSAVE says the system enabled
// the instruction). The compiler's own test (__builtin_cpu_supports) would
// need its runtime library, which not every toolchain links, and run its
// start-up code in every process.
bool processor_has_avx2() {
#if RECOLOR_HAVE_GLIBC_CPU_FEATURES
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  constexpr unsigned kOsXsave = 1u << 27, kAvx = 1u << 28;  // leaf 1, ECX
  constexpr unsigned kAvx2 = 1u << 5;                       // leaf 7, EBX
  constexpr unsigned kSseAndAvxState = 0x6;                 // XCR0
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  if ((ecx & (kOsXsave | kAvx)) != (kOsXsave | kAvx)) return false;
  unsigned state_low = 0, state_high = 0;
  __asm__("xgetbv" : "=a"(state_low), "=d"(state_high) : "c"(0));
  if ((state_low & kSseAndAvxState) != kSseAndAvxState) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & kAvx2) != 0;
#endif
}

#endif  // RECOLOR_HAVE_AVX2

PixelPass chosen_pass = PixelPass::kPortable;
bool pass_chosen = false;

}  // namespace

bool bitmap_pixel_pass_available(PixelPass pass) {
  switch (pass) {
    case PixelPass::kPortable:
      return true;
    case PixelPass::kAvx2:
#if RECOLOR_HAVE_AVX2
      return processor_has_avx2();
#else
      return false;
#endif
  }
  return false;
}

PixelPass bitmap_pixel_pass() {
  if (!pass_chosen) {
    chosen_pass = bitmap_pixel_pass_available(PixelPass::kAvx2)
                      ? PixelPass::kAvx2
                      : PixelPass::kPortable;
    pass_chosen = true;
  }
  return chosen_pass;
}

bool bitmap_select_pixel_pass(PixelPass pass) {
  if (!bitmap_pixel_pass_available(pass)) return false;
  chosen_pass = pass;
  pass_chosen = true;
  return true;
}

void decode_zeroed_pixel_area(Bitmap* bitmap, bool stream) {
  return RECOLOR_CALL_PIXEL_PASS(decode_zeroed, bitmap, stream);
}

void encode_pixel_rows(Bitmap* bitmap, uint32_t first_y, uint32_t end_y) {
  return RECOLOR_CALL_PIXEL_PASS(encode_rows, bitmap, first_y, end_y);
}
