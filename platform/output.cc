// The output calls that every system shares: opening, with the memory that
// it needs, and what a failed save left where.
#include "platform/output.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

char left_text[256];

}  // namespace

int platform_open_output(const char* path, uint64_t size, OutputFile** file) {
  *file = nullptr;
  OutputFile* output = new_output_file();
  if (output == nullptr) return ENOMEM;
  int error;
  // The names are held in strings, whose memory may be short.
  try {
    error = open_output_file(path, size, output);
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (error != 0) {
    delete_output_file(output);
    return error;
  }
  *file = output;
  return 0;
}

void note_output_left(const char* text) {
  std::strncpy(left_text, text, sizeof left_text - 1);
  left_text[sizeof left_text - 1] = '\0';
}

const char* platform_output_left() { return left_text; }
