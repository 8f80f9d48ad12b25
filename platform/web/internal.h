// What the web platform files share. Each file holds one concern:
//
//   process.cc       the process and its memory: one module instance a run,
//                    its heap, the count of pixels painted handed to the page
//   input.cc         the input calls: open, measure, read, close, and
//                    which file an input is; the fingerprint of an input
//                    read whole
//   output.cc        the output calls of platform.h: the output's pieces
//                    gathered and handed to the page whole
//   library.js       the JavaScript half: the inputs the page handed in, read
//                    from where they are, and the outputs it receives
//
// The calls below are those of the JavaScript half, which holds the inputs
// and takes the outputs. (The page's own calls into the loader, for its
// preview, are web/picture.cc's, outside the platform layer.)
#ifndef RECOLOR_PLATFORM_WEB_INTERNAL_H_
#define RECOLOR_PLATFORM_WEB_INTERNAL_H_

#include <cstddef>
#include <cstdint>

extern "C" {
// A handle of the input named `path`, or -1 when the page handed in no
// such name and -2 when it could not read that file.
int recolor_web_open_input(const char* path);
// The input's length in bytes.
double recolor_web_input_length(int handle);
// Copies the input's next `size` bytes to `data`: 1, or 2 when they were
// the whole input from its start; 0 when fewer remain.
int recolor_web_read_input(int handle, uint8_t* data, size_t size);
// Gives the page the fingerprint of the input just read whole, a 64-bit
// hash of its bytes in two halves, by which it tells a file that changed.
void recolor_web_input_fingerprint(int handle, uint32_t high, uint32_t low);
void recolor_web_close_input(int handle);
// A number of the object (array or file) that the open input `handle`
// reads, 1 or more: the same for every open of that object in the run,
// under whichever name it was handed in, and different for another.
double recolor_web_input_identity(int handle);
// Hands a copy of the `size` bytes at `data` to the page as the output
// named `path`; 0 when the copy cannot be had.
int recolor_web_take_output(const char* path, const uint8_t* data, size_t size);
// Hands the page the number of pixels the run painted.
void recolor_web_report_painted(double count);
}

#endif  // RECOLOR_PLATFORM_WEB_INTERNAL_H_
