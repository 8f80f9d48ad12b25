// The name of the temporary file that a save writes in the folder of the
// final file before that file is put in its place, on every system: the
// prefix, six letters or digits, and the number of names tried before the
// save gives up (each name is created only if it is free).
#ifndef RECOLOR_PLATFORM_TEMP_NAME_H_
#define RECOLOR_PLATFORM_TEMP_NAME_H_

#include <cstddef>
#include <cstdint>

constexpr char kTempNamePrefix[] = ".recolor-";
constexpr int kTempNameTries = 100;
// Characters in a name, without the terminating null.
constexpr size_t kTempNameLength = sizeof kTempNamePrefix - 1 + 6;

// Writes a new name and its terminating null into `name`, which has room
// for kTempNameLength + 1 characters. `random` is what the system gives that
// differs from process to process: random bytes, or else its clock and the
// process number. Each call mixes in a count of its own, so that the names
// of one process differ from call to call whatever `random` is.
void make_temp_name(uint64_t random, char* name);

#endif  // RECOLOR_PLATFORM_TEMP_NAME_H_
