// What differs between operating systems, behind one small interface. Each
// system has one source file that implements it (platform_posix.cc,
// platform_windows.cc); the build picks the file, and everything else in the
// project is the same on every system.
//
// Paths are UTF-8. Error numbers are errno values (ENOENT, EACCES ...): the
// Windows file maps its system's error codes to them, so that a failure with
// the same cause gets the same message everywhere.
#ifndef RECOLOR_BITMAP_PLATFORM_H_
#define RECOLOR_BITMAP_PLATFORM_H_

#include <cstddef>
#include <cstdint>

// Sets the process up before anything else runs: a write past a file-size
// limit, or to a pipe whose reader has gone, then fails with an error that is
// reported, instead of killing the process.
void platform_prepare_process();

// The text for an error number, from the tool's own table (error_text.cc,
// the same on every system), worded as the GNU C library words it ("No such
// file or directory"); "Unknown error N" for a number not in the table.
const char* platform_error_text(int error);

// `size` zero bytes of fresh memory of their own, aligned to the page size
// and already present, for large buffers; nullptr when they cannot be had.
uint8_t* platform_map_pages(size_t size);
void platform_unmap_pages(uint8_t* data, size_t size);

// An input file opened for reading; `handle` is the system's own (a file
// descriptor, a HANDLE).
struct InputFile {
  intptr_t handle = -1;
};

// Opens the file at `path` for reading. Returns 0, or the error number of the
// failed open. Opening never waits (for a FIFO's writer, for instance).
int platform_open_input(const char* path, InputFile* file);

// The length in bytes of an open input, which is left positioned at its
// start. False when the length cannot be taken: a folder, a pipe, a FIFO.
bool platform_input_length(InputFile file, uint64_t* length);

// Reads exactly `size` bytes from the input's position on. False on a read
// error or when the file ends sooner.
bool platform_read_input(InputFile file, uint8_t* data, size_t size);

void platform_close_input(InputFile file);

// True when both paths name one and the same regular file.
bool platform_same_file(const char* first, const char* second);

// Makes bytes of the output final before they are written, for a caller
// that produces them as they go: `make(context, end)` must leave bytes 0 to
// `end` - 1 final. The writer calls it with growing ends, the last time with
// the whole size, before it writes those bytes; a writer that can write the
// first bytes while later ones are being made calls it piece by piece.
struct OutputMaker {
  void (*make)(void* context, size_t end) = nullptr;
  void* context = nullptr;
};

// Writes `size` bytes to the output at `path`. A regular file, a link to one
// or a new name is replaced atomically: the bytes go to a new file in the
// folder of the final file, which is synced and put in its place, keeping
// the replaced file's permissions. An existing device or FIFO is written
// directly. With `maker`, the bytes are made final through it as they are
// written (see OutputMaker). Returns 0 or an error number; on failure the
// existing output is as it was and nothing is left behind.
int platform_write_output(const char* path, const uint8_t* data, size_t size,
                          const OutputMaker* maker = nullptr);

#ifdef _WIN32
// The command-line arguments that Windows hands to wmain, in UTF-16, as a
// null-terminated array of UTF-8 strings that lasts as long as the process;
// nullptr when memory is short.
char** platform_utf8_arguments(int argc, wchar_t** argv);
#endif

#endif  // RECOLOR_BITMAP_PLATFORM_H_
