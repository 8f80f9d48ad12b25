// The output calls of the web platform layer: the output's bytes are handed
// to the page under the output's name.
#include "platform/output.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/web/internal.h"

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

OutputFile* new_output_file() { return new (std::nothrow) OutputFile; }

void delete_output_file(OutputFile* file) { delete file; }

int open_output_file(const char* path, uint64_t size, OutputFile* file) {
  if (size > SIZE_MAX) return ENOMEM;
  file->path = path;
  file->size = size;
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
