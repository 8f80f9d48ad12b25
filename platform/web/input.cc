// The input calls of the web platform layer: the inputs are the byte arrays
// or files that the page handed in by name, each object one file.
#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/web/internal.h"

int platform_open_input(const char* path, InputFile* file) {
  const int handle = recolor_web_open_input(path);
  if (handle == -1) return ENOENT;
  if (handle < 0) return EACCES;
  file->handle = handle;
  return 0;
}

bool platform_input_length(InputFile file, uint64_t* length) {
  *length = static_cast<uint64_t>(
      recolor_web_input_length(static_cast<int>(file.handle)));
  return true;
}

namespace {

// A 64-bit hash of `size` bytes, for the page to tell whether a file still
// holds what it held when chosen (web/worker.js): four lanes of
// multiply-and-rotate rounds over 32 bytes at a time, as xxHash64's. It
// takes about 0.05 s for 137 MiB (natively, on the bench's machine), where
// SHA-256 in the browser made a run 0.1 to 0.3 s longer in Chromium and
// held a copy of the file beside the heap in Firefox. It is not a
// cryptographic hash: it tells apart files that a person chose, not files
// made to collide.
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9u;

uint64_t rotate_left(uint64_t value, int bits) {
  return value << bits | value >> (64 - bits);
}

uint64_t mix(uint64_t lane, uint64_t value) {
  return rotate_left(lane + value * kPrime2, 31) * kPrime1;
}

uint64_t load_64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

uint64_t fingerprint(const uint8_t* data, size_t size) {
  uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  size_t at = 0;
  for (; size - at >= 32; at += 32) {
    for (int i = 0; i < 4; ++i)
      lanes[i] = mix(lanes[i], load_64(data + at + 8 * i));
  }
  uint64_t sum = rotate_left(lanes[0], 1) + rotate_left(lanes[1], 7) +
                 rotate_left(lanes[2], 12) + rotate_left(lanes[3], 18);
  for (uint64_t lane : lanes) sum = (sum ^ mix(0, lane)) * kPrime1 + kPrime3;
  sum += static_cast<uint64_t>(size);
  for (; at < size; ++at)
    sum = rotate_left(sum ^ data[at] * kPrime3, 11) * kPrime1;
  sum ^= sum >> 33;
  sum *= kPrime2;
  sum ^= sum >> 29;
  sum *= kPrime3;
  return sum ^ sum >> 32;
}

}  // namespace

bool platform_read_input(InputFile file, uint8_t* data, size_t size) {
  const int handle = static_cast<int>(file.handle);
  const int read = recolor_web_read_input(handle, data, size);
  if (read == 2) {
    const uint64_t sum = fingerprint(data, size);
    recolor_web_input_fingerprint(handle, static_cast<uint32_t>(sum >> 32),
                                  static_cast<uint32_t>(sum));
  }
  return read != 0;
}

void platform_close_input(InputFile file) {
  recolor_web_close_input(static_cast<int>(file.handle));
}

InputIdentity platform_input_identity(InputFile file) {
  // The page's object, by its number: two opens of one object, under one
  // name or two, get the same.
  InputIdentity identity;
  identity.known = true;
  identity.volume = static_cast<uint64_t>(
      recolor_web_input_identity(static_cast<int>(file.handle)));
  return identity;
}
