// The output calls of platform.h on Windows: what the name holds is decided
// once (output_name.cc); a device or pipe is written in place, and anything
// else is replaced (replace.cc) by a new file.
#include "platform/output.h"

#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/windows/internal.h"

// An output being written: a device or pipe written in place, or a
// temporary file that replaces the final file at the end.
struct OutputFile {
  bool in_place = false;
  windows::ScopedHandle file;  // the device, or the temporary file
  std::wstring final_path;     // the file replaced, links followed
  std::wstring temp_path;
};

int open_output_file(const char* path, uint64_t, OutputFile* output) {
  std::wstring full;
  if (const int error = windows::full_path(path, &full)) return error;
  windows::Output out;
  if (const int error = windows::resolve_output(full, &out)) return error;
  // Written through the handle that told what it is; not flushed at the
  // end: on a pipe that would wait until the reader has read all.
  if (out.kind == windows::Output::kDevice) {
    output->in_place = true;
    output->file = std::move(out.device);
    return 0;
  }
  // The file is no longer held open here: a file that has open handles
  // cannot be renamed over.
  output->final_path = out.path;
  return windows::start_replace(out.path, out.attributes, &output->temp_path,
                                &output->file);
}

OutputFile* new_output_file() { return new (std::nothrow) OutputFile; }

void delete_output_file(OutputFile* file) { delete file; }

int platform_append(OutputFile* file, const uint8_t* data, size_t size) {
  return windows::write_all(file->file.get(), data, size);
}

int platform_finish(OutputFile* file) {
  const int error = file->in_place
                        ? 0
                        : windows::end_replace(file->final_path,
                                               file->temp_path, &file->file, 0);
  delete file;
  return error;
}

void platform_abandon(OutputFile* file) {
  if (!file->in_place) {
    windows::end_replace(file->final_path, file->temp_path, &file->file,
                         ECANCELED);
  }
  delete file;
}
