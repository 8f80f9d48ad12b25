// The colour mix of the benchmark pictures, shared by the generator of
// bench/run and the micro-benchmarks: about one pixel in eight pure red
// (255 0 0), one in eight almost red (255 0 b or 255 g 0), so that a
// comparison cannot stop at the first channel, and the rest any colour but
// pure red, with a varied fourth byte. The sequence is fixed by its seed.
#ifndef RECOLOR_BENCH_COLOUR_MIX_H_
#define RECOLOR_BENCH_COLOUR_MIX_H_

#include <cstdint>

// xorshift64*: fast, and plenty random for picking colours.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15u + 1) {}
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Du;
  }

 private:
  uint64_t state_;
};

struct Colour {
  uint8_t red, green, blue, fourth;
  bool is_pure_red() const { return red == 255 && green == 0 && blue == 0; }
};

// One pixel of the mix: 8 in 64 pure red, 8 in 64 differing from red in one
// channel only (so that the comparison cannot stop at the first channel), the
// rest any colour but pure red.
inline Colour next_colour(Random& random) {
  const uint64_t bits = random.next();
  Colour colour{
      static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
      static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 32)};
  const uint32_t kind = bits & 63;
  if (kind < 8) {
    colour.red = 255;
    colour.green = 0;
    colour.blue = 0;
  } else if (kind < 12) {
    colour.red = 255;
    colour.green = 0;
    colour.blue |= 1;
  } else if (kind < 16) {
    colour.red = 255;
    colour.green |= 1;
    colour.blue = 0;
  } else if (colour.is_pure_red()) {
    colour.blue = 1;
  }
  return colour;
}

#endif  // RECOLOR_BENCH_COLOUR_MIX_H_
