// The half of the output calls that every system shares (output.cc beside
// this file), and what each system's own output.cc gives it.
#ifndef RECOLOR_PLATFORM_OUTPUT_H_
#define RECOLOR_PLATFORM_OUTPUT_H_

#include <cstdint>

#include "platform/platform.h"

// Each system's output.cc. A new OutputFile, or nullptr when memory is
// short; and its release.
OutputFile* new_output_file();
void delete_output_file(OutputFile* file);

// Opens the output at `path` for `size` bytes into `file`, which the shared
// half releases on failure. Returns 0 or the error number; may throw
// std::bad_alloc, which the shared half reports as ENOMEM.
int open_output_file(const char* path, uint64_t size, OutputFile* file);

// The shared half. Records what a failed save left where, for
// platform_output_left; a longer text is cut.
void note_output_left(const char* text);

#endif  // RECOLOR_PLATFORM_OUTPUT_H_
