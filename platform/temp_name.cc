// The name of a save's temporary file, made the same way on every system.
#include "platform/temp_name.h"

#include <cstring>

void make_temp_name(uint64_t random, char* name) {
  static uint64_t count = 0;
  uint64_t mix = random + ++count * 0x9E3779B97F4A7C15u;
  // The finishing steps of splitmix64 spread every input bit over the name.
  mix ^= mix >> 30;
  mix *= 0xBF58476D1CE4E5B9u;
  mix ^= mix >> 27;
  mix *= 0x94D049BB133111EBu;
  mix ^= mix >> 31;
  // One case only: the filesystems of Windows and macOS do not tell "a" and
  // "A" apart.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::memcpy(name, kTempNamePrefix, sizeof kTempNamePrefix - 1);
  for (size_t k = sizeof kTempNamePrefix - 1; k < kTempNameLength; ++k) {
    name[k] = kLetters[mix % (sizeof kLetters - 1)];
    mix /= sizeof kLetters - 1;
  }
  name[kTempNameLength] = '\0';
}
