// An existing device or FIFO as the output, written in place, on POSIX
// systems: a failure of its last call is a failure of the save, and a FIFO
// put under the name after it was looked up is not written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

// The number of the call `call` (1 for the first of them) in the strace log
// `trace` at which the tool opens `name` for writing (call "openat"), or
// closes what it opened so (call "close"); 0 when there is none.
int call_number(const std::string& trace, const std::string& call,
                const std::string& name) {
  std::istringstream lines(trace);
  int count = 0;
  std::string descriptor;
  for (std::string line; std::getline(lines, line);) {
    const bool opens =
        line.find(" openat(") != std::string::npos &&
        line.find('"' + name + "\", O_WRONLY") != std::string::npos;
    const size_t at = line.find(' ' + call + '(');
    if (at != std::string::npos) ++count;
    if (opens && call == "openat") return count;
    if (opens) descriptor = line.substr(line.rfind("= ") + 2);
    if (at != std::string::npos && call == "close" && !descriptor.empty() &&
        line.compare(at + 1, call.size() + descriptor.size() + 2,
                     call + '(' + descriptor + ')') == 0) {
      return count;
    }
  }
  return 0;
}

// The kernel's null device, made at `path`; "" or why it cannot be.
std::string make_null_device(const std::string& path) {
  if (!is_root()) return "needs root to make a device";
  struct stat null = {};
  if (stat("/dev/null", &null) != 0 || !S_ISCHR(null.st_mode)) {
    return "the system has no null device";
  }
  return mknod(path.c_str(), S_IFCHR | 0666, null.st_rdev) == 0
             ? ""
             : std::strerror(errno);
}

// The close of the device or FIFO, which a network or FUSE device may fail
// once its last bytes are flushed, fails the save.
TEST(InPlaceOutputs, AFailedCloseFailsTheSave) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  if (!tool_emulator().empty()) GTEST_SKIP() << "strace would trace qemu-user";
  const Images images;
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a device");
    TempDir dir;
    TempDir logs;
    const std::string output = dir / "out";
    write_file(dir / "in.bmp", images.original);
    int reader = -1;
    if (fifo) {
      ASSERT_EQ(mkfifo(output.c_str(), 0644), 0);
      // Holds the FIFO open, so that the tool's open does not wait.
      reader = open(output.c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else {
      const std::string cannot = make_null_device(output);
      if (!cannot.empty()) GTEST_SKIP() << cannot;
    }
    RunOptions options;
    options.prefix = strace_prefix(logs / "trace.log", "trace=openat,close");
    RunResult result =
        run_recolor(recolor_args(dir / "in.bmp", output), options);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const int close_number =
        call_number(read_text(logs / "trace.log"), "close", "out");
    ASSERT_GT(close_number, 0) << read_text(logs / "trace.log");
    options.prefix =
        strace_prefix(logs / "fail.log", "inject=close:error=EIO:when=" +
                                             std::to_string(close_number));
    result = run_recolor(recolor_args(dir / "in.bmp", output), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error writing file: Input/output error\n");
    if (reader >= 0) close(reader);
  }
}

// Another FIFO renamed over the output's between its look-up and its open
// is not written: the open is told by device and inode.
TEST(InPlaceOutputs, AFifoPutInPlaceBeforeTheOpenIsNotWritten) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  if (!tool_emulator().empty()) GTEST_SKIP() << "strace would trace qemu-user";
  const Images images;
  TempDir dir;
  TempDir logs;
  const std::string output = dir / "out";
  const std::string other = dir / "other";
  write_file(dir / "in.bmp", images.original);
  ASSERT_EQ(mkfifo(output.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(other.c_str(), 0644), 0);
  const int first = open(output.c_str(), O_RDWR | O_NONBLOCK);
  const int second = open(other.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  RunOptions options;
  options.prefix = strace_prefix(logs / "trace.log", "trace=openat");
  RunResult result = run_recolor(recolor_args(dir / "in.bmp", output), options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  char buffer[4096];
  ASSERT_EQ(read(first, buffer, sizeof buffer),
            static_cast<ssize_t>(images.painted.size()));
  const int open_number =
      call_number(read_text(logs / "trace.log"), "openat", "out");
  ASSERT_GT(open_number, 0) << read_text(logs / "trace.log");

  // While that open waits, the other FIFO takes the name (moved by a shell
  // of its own, which the traced process does not wait for).
  const std::string log = logs / "race.log";
  options.prefix = strace_prefix(
      log,
      "inject=openat:delay_enter=500000:when=" + std::to_string(open_number),
      "((for i in $(seq 500); do grep -q '\"out\", O_WRONLY' " + log +
          " 2>/dev/null && break; sleep 0.01; done; mv " + other + " " +
          output + ") &);");
  result = run_recolor(recolor_args(dir / "in.bmp", output), options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "Error writing file: Resource temporarily unavailable\n");
  EXPECT_EQ(type_of(other), std::filesystem::file_type::not_found)
      << read_text(log);
  EXPECT_LT(read(second, buffer, sizeof buffer), 1);
  EXPECT_LT(read(first, buffer, sizeof buffer), 1);
  close(first);
  close(second);
}

}  // namespace
