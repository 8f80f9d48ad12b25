// Runs the built recolor binary in a child process, and gives each test a
// temporary folder of its own.
#ifndef RECOLOR_TESTS_RUN_TOOL_H_
#define RECOLOR_TESTS_RUN_TOOL_H_

#include <string>
#include <vector>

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

#endif  // RECOLOR_TESTS_RUN_TOOL_H_
