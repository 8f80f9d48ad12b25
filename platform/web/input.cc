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

bool platform_read_input(InputFile file, uint8_t* data, size_t size) {
  return recolor_web_read_input(static_cast<int>(file.handle), data, size) != 0;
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
