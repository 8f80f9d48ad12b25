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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

// The output is handed over whole when it is finished: there is no disk for
// the first pieces to travel to while the later ones are made. The pieces
// stay where they are until then, and usually follow each other in memory
// (the file's bytes, encoded in place); those that do not are gathered.
struct OutputFile {
  std::string path;
  uint64_t size = 0;
  const uint8_t* start = nullptr;  // the pieces, while they follow each other
  size_t length = 0;
  std::vector<uint8_t> gathered;  // the pieces, once they do not
};

int platform_open_output(const char* path, uint64_t size, OutputFile** file) {
  *file = nullptr;
  if (size > SIZE_MAX) return ENOMEM;
  OutputFile* output = new (std::nothrow) OutputFile;
  if (output == nullptr) return ENOMEM;
  try {
    output->path = path;
  } catch (const std::bad_alloc&) {
    delete output;
    return ENOMEM;
  }
  output->size = size;
  *file = output;
  return 0;
}

int platform_append(OutputFile* file, const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  try {
    if (file->gathered.empty() &&
        (file->start == nullptr || file->start + file->length == data)) {
      if (file->start == nullptr) file->start = data;
      file->length += size;
      return 0;
    }
    if (file->gathered.empty()) {
      file->gathered.assign(file->start, file->start + file->length);
    }
    file->gathered.insert(file->gathered.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

int platform_finish(OutputFile* file) {
  const uint8_t* data =
      file->gathered.empty() ? file->start : file->gathered.data();
  const size_t size =
      file->gathered.empty() ? file->length : file->gathered.size();
  int error = size == file->size ? 0 : EIO;
  if (error == 0 &&
      recolor_web_take_output(file->path.c_str(), data, size) == 0) {
    error = ENOMEM;
  }
  delete file;
  return error;
}

void platform_abandon(OutputFile* file) { delete file; }
