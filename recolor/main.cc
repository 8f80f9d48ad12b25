// recolor REFERENCE TARGET OUTPUT FIND_R FIND_G FIND_B NEW_R NEW_G NEW_B
//
// Wherever the reference shows the colour to find, paints the target's pixel
// at the same position with the new colour, and writes the target to the
// output with every other byte of its file as read.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bitmap/bitmap.h"
#include "platform/platform.h"
#include "recolor/recolor.h"

namespace {

const char kUsage[] =
    "Usage: recolor REFERENCE TARGET OUTPUT FIND_R FIND_G FIND_B NEW_R NEW_G "
    "NEW_B";

const char kHelp[] =
    "\n"
    "Wherever a pixel of REFERENCE has exactly the colour FIND_R FIND_G "
    "FIND_B,\n"
    "paint the pixel of TARGET at the same position with NEW_R NEW_G NEW_B,\n"
    "and write TARGET to OUTPUT with every other byte of its file unchanged.\n"
    "\n"
    "  REFERENCE  24- or 32-bit BMP file in which the colour is looked for\n"
    "  TARGET     24- or 32-bit BMP file that is painted; it may be REFERENCE\n"
    "  OUTPUT     file that receives the painted target; it may name an input\n"
    "  FIND_*     red, green and blue to find, 0 to 255\n"
    "  NEW_*      red, green and blue to paint, 0 to 255\n"
    "\n"
    "Positions line up from the bottom-left corner of both pictures; TARGET\n"
    "must be at least as wide and as tall as REFERENCE. On any failure a\n"
    "message goes to standard error, the exit status is 1 and OUTPUT is left\n"
    "as it was.\n"
    "\n"
    "  -h, --help     show this help\n"
    "      --version  show the version\n";

// Prints `text` on standard output; a failed write ends with status 1.
int print_and_exit(const char* text) {
  std::fputs(text, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "Error writing file: %s\n",
                 platform_error_text(platform_stream_error(errno)));
    return 1;
  }
  return 0;
}

int run_command(int argc, char** argv) {
  platform_prepare_process();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::printf("%s\n", kUsage);
    return print_and_exit(kHelp);
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    return print_and_exit("recolor " RECOLOR_VERSION "\n");
  }
  if (argc < 10) fatal_error(kUsage);

  const char* reference_path = argv[1];
  const char* target_path = argv[2];
  const char* output_path = argv[3];
  ColourRule rule;
  rule.find_red = parse_colour_number(argv[4]);
  rule.find_green = parse_colour_number(argv[5]);
  rule.find_blue = parse_colour_number(argv[6]);
  rule.new_red = parse_colour_number(argv[7]);
  rule.new_green = parse_colour_number(argv[8]);
  rule.new_blue = parse_colour_number(argv[9]);

  // The reference first, whole and tested, then the target. When the target
  // is the reference's file (by whatever name), the one record is both, and
  // is painted in place.
  Bitmap* reference = bitmap_load(reference_path);
  Bitmap* target = bitmap_load_unless_loaded(target_path, reference);
  if (bitmap_width(target) < bitmap_width(reference) ||
      bitmap_height(target) < bitmap_height(reference)) {
    fatal_error("Target image is smaller than the reference image");
  }

  const uint64_t painted = paint_matching_pixels(reference, target, rule);
  bitmap_save(target, output_path);
  platform_report_painted(painted);
  if (target != reference) bitmap_free(target);
  bitmap_free(reference);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char** arguments = platform_arguments(&argc, argv);
  if (arguments == nullptr) fatal_error("Out of memory");
  return run_command(argc, arguments);
}
