// Runs the built recolor binary in a child process, gives each test a
// temporary folder of its own, and holds what the tests share. What differs
// between systems is in run_tool_posix.cc and run_tool_windows.cc, the rest
// in run_tool.cc.
#ifndef RECOLOR_TESTS_RUN_TOOL_H_
#define RECOLOR_TESTS_RUN_TOOL_H_

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/bmp_fixture.h"

// A new folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempDir {
 public:
  // Under `base`, or the system's temporary folder when it is empty.
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

// The limits, the umask and the wrapper command are for POSIX systems only.
struct RunOptions {
  // Standard output is a pipe whose reader has already closed its end.
  bool output_reader_gone = false;
  long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, or -1 for none
  long address_space_limit = -1;  // RLIMIT_AS in bytes, or -1 for none
  int umask = 022;
  std::vector<std::string> prefix;  // a wrapper command, such as strace
  // The prefix ends with the binary itself (a copy of it); under an emulator
  // the emulator goes before that last word.
  bool binary_in_prefix = false;
  // The folder to run in, or empty for the test's own; entered one
  // component at a time, so it may be deeper than PATH_MAX.
  std::string working_directory;
};

struct RunResult {
  int exit_status = -1;  // the exit status (code), or -1 when killed
  int signal = 0;        // the signal that ended it, or 0 (always on Windows)
  std::string out;       // standard output
  std::string err;       // standard error
};

// Names of the entries in a folder, sorted.
std::vector<std::string> list_folder(const std::string& path);

// Path of the recolor binary under test.
std::string recolor_binary();

// The emulator that starts the binary (qemu-user, for a build for another
// processor), or nothing. Under one, run_recolor puts it before the binary,
// after any wrapper command.
const std::vector<std::string>& tool_emulator();

// Says on standard output that one case of a table is left out, and why, as
// GTEST_SKIP does for a whole test.
void skip_case(const std::string& name, const std::string& reason);

// Runs `prefix... recolor args...` and collects what it printed.
RunResult run_recolor(const std::vector<std::string>& args,
                      const RunOptions& options = RunOptions());

// The save tests' helpers.

// An image with some pixels pure red, and the file that painting them blue
// (recolor_args) gives.
struct Images {
  BmpShape shape;
  Bytes original, painted;
  // 7 x 5 pixels, 24-bit, with three bytes after the pixel area and pure red
  // at the bottom-left corner.
  Images();
  // `shape` in its pattern, with pure red at the positions (x, y) `reds`.
  Images(const BmpShape& shape,
         const std::vector<std::pair<uint32_t, uint32_t>>& reds);
};

// A picture of more than one piece of the output (kOutputPieceSize) and no
// whole number of blocks: 1201 x 603 pixels, 24-bit, 3604 bytes a row with
// one of padding, five bytes after the pixels, pure red at its corners and
// its middle.
Images large_images(bool top_down);

// A colour as the command line gives it.
struct Colour {
  int red, green, blue;
};
constexpr Colour kPureRed = {255, 0, 0};
constexpr Colour kBlue = {0, 0, 255};

// The arguments that paint `target` with `paint` wherever `reference` has
// the colour `find`, into `output`.
std::vector<std::string> recolor_args(const std::string& reference,
                                      const std::string& target,
                                      const std::string& output,
                                      Colour find = kPureRed,
                                      Colour paint = kBlue);

// The arguments that paint the pure red pixels of `input` blue, into
// `output`.
std::vector<std::string> recolor_args(const std::string& input,
                                      const std::string& output);

// Expects the end of a run that paints `images` into `path`: with no
// `message` a success, `path` holding the painted file; with one a failure
// with that message, `path` holding the original as before the run.
void expect_success_or_message(const RunResult& result, const char* message,
                               const std::string& path, const Images& images);

// What a file holds, as text; nothing while it does not exist.
std::string read_text(const std::string& path);

// The file type of `path` itself (a link is a link), not_found when there is
// nothing there.
std::filesystem::file_type type_of(const std::string& path);

// The tests run as root (never on Windows).
bool is_root();

// strace is there to run (never on Windows).
bool have_strace();

// Makes the kernel's full device (every write fails with ENOSPC) at `path`.
// Returns "", or why it cannot be made (not root; Windows has none).
std::string make_full_device(const std::string& path);

// POSIX systems only:

// The user (and group) that plays another user of the machine: nobody.
constexpr uint32_t kOther = 65534;

// What lstat says of `path`; a failure of the test when it cannot say.
struct stat stat_of(const std::string& path);

// Sets `options` to run the tool as the other user, its group and no other,
// through setpriv, from a copy of the binary in `dir` that that user may run.
// Returns "", or why it cannot be done (for GTEST_SKIP).
std::string run_as_other_user(const TempDir& dir, RunOptions* options);

// A child process of the test that acts as another user of the machine: it
// takes the user `uid`, the group `gid` and no other group (run by root, for
// its real, effective and saved IDs alike), runs `act` and ends with what
// that returns; with 127 when it cannot become that user, 126 when `act`
// throws. When the object goes, the child is killed if it still runs, and
// waited for. Throws std::runtime_error when no process can be started.
class ProcessAsUser {
 public:
  ProcessAsUser(uint32_t uid, uint32_t gid, const std::function<int()>& act);
  ~ProcessAsUser();
  ProcessAsUser(const ProcessAsUser&) = delete;
  ProcessAsUser& operator=(const ProcessAsUser&) = delete;

  // Waits for the child to end: its exit status, or -1 when a signal ended
  // it (or it was waited for already).
  int wait();
  // Kills the child (SIGKILL) and waits for it.
  void stop();

 private:
  int pid_;  // the child's process ID, or 0 once it was waited for
};

// A prefix (RunOptions::prefix) that runs the command under strace with
// `inject` (its -e option, "inject=fsync:error=EIO"), its trace in `log`,
// in a shell that runs `shell_setup` first and makes no core file for the
// signals that would. LeakSanitizer cannot run under ptrace, so the
// sanitizer build keeps its other options but not that one.
std::vector<std::string> strace_prefix(const std::string& log,
                                       const std::string& inject,
                                       const std::string& shell_setup = "");

// The folder holds a temporary file of a save.
bool has_temporary_file(const std::string& folder);

// Expects the folder to hold `names` and nothing else: no temporary file is
// left, nothing else was made.
void expect_only_in(const std::string& folder, std::vector<std::string> names);

#endif  // RECOLOR_TESTS_RUN_TOOL_H_
