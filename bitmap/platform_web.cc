// The platform layer for the web page: the program compiled to WebAssembly
// with emscripten, one module instance per run.
//
// There is no file system. The page hands the inputs in under names, as
// byte arrays or as the files the user chose, and the paths of the command
// line are those names; the output's bytes go to the page under the output's
// name. The inputs stay on the JavaScript side: reading
// one copies its bytes into the heap, as a read from a file would, so that
// an input costs the heap nothing until it is read. platform_web.js holds
// the JavaScript half and describes what the page puts on the module.
//
// Memory is the module's heap, which grows up to the 4 GiB of wasm32.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bitmap/platform.h"

// The JavaScript half (platform_web.js).
extern "C" {
// A handle of the input named `path`, or -1 when the page handed in no
// such name and -2 when it could not read that file.
int recolor_web_open_input(const char* path);
// The input's length in bytes.
double recolor_web_input_length(int handle);
// Copies the input's next `size` bytes to `data`; 0 when fewer remain.
int recolor_web_read_input(int handle, uint8_t* data, size_t size);
void recolor_web_close_input(int handle);
// 1 when both names were handed in and hold the same array.
int recolor_web_same_input(const char* first, const char* second);
// Hands a copy of the `size` bytes at `data` to the page as the output
// named `path`; 0 when the copy cannot be had.
int recolor_web_take_output(const char* path, const uint8_t* data, size_t size);
}

void platform_prepare_process() {
  // No signals and no file-size limits: nothing to set up.
}

const char* platform_error_text(int error) {
  // The C library here words some texts otherwise ("Out of memory" for
  // ENOMEM): the ones this file gives are those of the Linux build.
  switch (error) {
    case ENOENT:
      return "No such file or directory";
    case EACCES:
      return "Permission denied";
    case ENOMEM:
      return "Cannot allocate memory";
    default:
      return std::strerror(error);
  }
}

namespace {

// The size of a page of WebAssembly memory.
constexpr size_t kPageSize = 65536;

}  // namespace

uint8_t* platform_map_pages(size_t size) {
  if (size > SIZE_MAX - (kPageSize - 1)) return nullptr;
  const size_t rounded = (size + kPageSize - 1) / kPageSize * kPageSize;
  void* start = std::aligned_alloc(kPageSize, rounded);
  if (start == nullptr) return nullptr;
  std::memset(start, 0, rounded);
  return static_cast<uint8_t*>(start);
}

void platform_unmap_pages(uint8_t* data, size_t) { std::free(data); }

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

bool platform_same_file(const char* first, const char* second) {
  return recolor_web_same_input(first, second) != 0;
}

// The output is made whole and then handed over in one piece: there is no
// disk for the first pieces to travel to while the later ones are made.
int platform_write_output(const char* path, const uint8_t* data, size_t size,
                          const OutputMaker* maker) {
  if (maker != nullptr && maker->make != nullptr) {
    maker->make(maker->context, size);
  }
  return recolor_web_take_output(path, data, size) != 0 ? 0 : ENOMEM;
}
