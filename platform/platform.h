// What differs between operating systems, behind one small interface. Each
// system's files implement it, one concern a file, under the same names
// where two systems share the concern: platform/posix/ for Linux, macOS and
// the BSDs, platform/windows/ for Windows, platform/web/ for the web page
// (each folder's internal.h lists its files). The build picks one folder,
// and everything else in the project is the same on every system; what the
// systems share is in error_text.cc and temp_name.h beside this file.
//
// Paths are UTF-8. Error numbers are errno values (ENOENT, EACCES ...): the
// Windows files map their system's error codes to them (windows/error.cc), so
// that a failure with the same cause gets the same message everywhere. A
// system code with no errno counterpart is kUnknownSystemError + the code.
#ifndef RECOLOR_PLATFORM_PLATFORM_H_
#define RECOLOR_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

// Sets the process up before anything else runs: a write past a file-size
// limit, or to a pipe whose reader has gone, then fails with an error that is
// reported, instead of killing the process.
void platform_prepare_process();

// The error number of a system code that has no errno value: this plus the
// code, above every errno value of every system and never 0.
constexpr int kUnknownSystemError = 1 << 30;

// The text for an error number, from the tool's own table (error_text.cc,
// the same on every system), worded as the GNU C library words it ("No such
// file or directory"); "Unknown error N" for a number not in the table, and
// for kUnknownSystemError + N, the system's code N.
const char* platform_error_text(int error);

// `size` zero bytes of fresh memory of their own, aligned to the page size
// and already present, for large buffers; nullptr when they cannot be had.
uint8_t* platform_map_pages(size_t size);
// Buffers of at least this many bytes are best made of such pages, made
// present with one call rather than one trap per page as they are first
// touched; the writers send a buffer that large, and aligned, past the page
// cache.
constexpr size_t kLargeBuffer = size_t{1} << 20;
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

// Which file an open input is, as the system tells files apart: the same for
// every open of one file, whatever name led to it (a second link, a path
// through a symbolic link or with other folders in it), and different for
// two files. On POSIX systems the device and inode; on Windows the volume's
// serial number and the file's number; on the web the object the page
// handed in. `known` is false for anything but a regular file, and where
// the system gives no identity that can be trusted: such an input is never
// taken for another.
struct InputIdentity {
  bool known = false;
  uint32_t form = 0;  // which of the system's kinds of identity (Windows: two)
  uint64_t volume = 0;
  uint8_t id[16] = {};
};

InputIdentity platform_input_identity(InputFile file);

// True when both identities are known and the same: one file.
inline bool platform_same_input(const InputIdentity& first,
                                const InputIdentity& second) {
  if (!first.known || !second.known || first.form != second.form ||
      first.volume != second.volume) {
    return false;
  }
  for (size_t k = 0; k < sizeof first.id; ++k) {
    if (first.id[k] != second.id[k]) return false;
  }
  return true;
}

// The output, written as the caller makes its bytes, one piece after
// another in the order of the file, as in
//
//   OutputFile* file;
//   int error = platform_open_output(path, size, &file);
//   for (each piece, while error == 0) error = platform_append(file, ...);
//   if (error == 0) error = platform_finish(file);
//   else if (file != nullptr) platform_abandon(file);
//
// A regular file, a link to one or a new name is replaced atomically: the
// bytes go to a new file in the folder of the final file, which is synced
// and put in its place, keeping the replaced file's permissions. An existing
// device or FIFO is written directly. Every call returns 0 or an error
// number; on failure, and after platform_abandon, the existing output is as
// it was and nothing is left behind (what went to a device or a FIFO stays
// written).
struct OutputFile;

// Opens the output at `path` for `size` bytes, which the caller then hands
// over with platform_append, exactly `size` of them. Sets `*file`, or to
// nullptr on failure.
int platform_open_output(const char* path, uint64_t size, OutputFile** file);

// Large outputs are best handed over in pieces of about this many bytes:
// the writer can send each to the disk while the caller makes the next.
constexpr size_t kOutputPieceSize = size_t{2} << 20;

// Hands over the next `size` bytes of the output. The writer may still be
// reading them after this returns: they must stay as they are, where they
// are, until platform_finish or platform_abandon returns. Pieces that follow
// each other in memory as in the file, from a buffer aligned to the page
// size, are written fastest. After a failure only platform_abandon remains.
int platform_append(OutputFile* file, const uint8_t* data, size_t size);

// Writes what is left, syncs it and puts the file in its place. Releases
// `file`, whatever the outcome.
int platform_finish(OutputFile* file);

// Gives the output up and releases `file`.
void platform_abandon(OutputFile* file);

// After a failed save that could neither put the old state back nor the
// new one wholly in place: what it left where ("the new file is in place,
// the old one is left as .recolor-x1y2z3"), for the message; "" otherwise.
const char* platform_output_left();

// The command-line arguments as UTF-8: a null-terminated array that lasts as
// long as the process, its count in `*argc`; nullptr when memory is short.
// POSIX systems and the web hand `argv` back as it is. Windows reads its own
// command line in UTF-16: main's arguments are in the local code page, with
// "?" for every character it lacks.
char** platform_arguments(int* argc, char** argv);

// The error number of a failed write to one of the C runtime's streams
// (stdout), from the `error` that the runtime set. Windows' runtime gives
// EINVAL for a pipe whose reader has gone, where this layer gives EPIPE as
// the other systems do; elsewhere it is `error` itself.
int platform_stream_error(int error);

// Tells whoever started the run how many pixels a successful run painted,
// after its output is in place. The web page shows the number; elsewhere the
// command says nothing on success, and this does nothing.
void platform_report_painted(uint64_t count);

#endif  // RECOLOR_PLATFORM_PLATFORM_H_
