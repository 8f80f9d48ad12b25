// The platform layer for the web page (this file: the process and its
// memory): the program compiled to WebAssembly
// with emscripten, one module instance per run.
//
// There is no file system. The page hands the inputs in under names, as
// the files the user chose (or byte arrays), and the paths of the command
// line are those names; the output's bytes go to the page under the output's
// name. The inputs stay on the JavaScript side: reading
// one copies its bytes into the heap, as a read from a file would, so that
// an input costs the heap nothing until it is read. library.js holds
// the JavaScript half and describes what the page puts on the module.
//
// Memory is the module's heap, which grows up to the 4 GiB of wasm32.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/web/internal.h"

void platform_prepare_process() {
  // No signals and no file-size limits: nothing to set up.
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

char** platform_arguments(int*, char** argv) { return argv; }

int platform_stream_error(int error) { return error; }

void platform_report_painted(uint64_t count) {
  // Exact as a double up to 2^53, beyond any picture's pixel count.
  recolor_web_report_painted(static_cast<double>(count));
}
