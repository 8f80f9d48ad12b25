// How the output is written on POSIX systems: links, devices and FIFOs,
// permission bits and the umask, the file-size limit, standard output,
// failures planted in system calls, another user's permissions, and the
// calls that the build's features allow. Saving beside other users is in
// neighbour_test.cc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/config.h"
#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

// `text` holds `name` as a whole word: O_DIRECT is not O_DIRECTORY.
bool holds_word(const std::string& text, const std::string& name) {
  for (size_t at = text.find(name); at != std::string::npos;
       at = text.find(name, at + 1)) {
    const size_t end = at + name.size();
    if (end == text.size() ||
        !(std::isalnum(static_cast<unsigned char>(text[end])) ||
          text[end] == '_')) {
      return true;
    }
  }
  return false;
}

// The trace of a save (strace's lines, one call each) syncs a descriptor of
// a folder (its "." opened as one) after the last call that renames or
// links a name into place.
bool syncs_folder_after_placing(const std::string& trace) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t placed = lines.size();
  for (size_t at = 0; at < lines.size(); ++at) {
    if (lines[at].find("rename") != std::string::npos ||
        lines[at].find("linkat(") != std::string::npos) {
      placed = at;
    }
  }
  std::string folder;  // "fsync(N)" of the folder's descriptor N
  for (size_t at = placed; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    const size_t result = line.rfind(" = ");
    if (line.find("openat(") != std::string::npos &&
        line.find("\".\"") != std::string::npos &&
        line.find("O_DIRECTORY") != std::string::npos &&
        result != std::string::npos) {
      folder = "fsync(" + line.substr(result + 3) + ")";
    } else if (!folder.empty() && line.find(folder) != std::string::npos &&
               line.find(" = 0") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A large output's whole blocks are written directly where the system
// allows: on Linux in pieces through an io_uring, into blocks allocated
// first, the last part through the cache. A system that refuses any of that
// gets the rest written the usual way: directly one write at a time, or all
// through the cache where direct writes are refused. The refusals are
// planted with strace; in a build without such a call there is nothing to
// refuse, and the output is whole all the same.
TEST(Save, LargeFilesAreWrittenWholeWhateverTheSystemRefuses) {
  const bool strace = have_strace();
  const struct {
    const char* name;
    const char* base;     // folder for the files, "" for the usual one
    const char* inject;   // a failure planted with strace, or null
    const char* message;  // the error expected, or null for a whole output
  } cases[] = {
      {"in memory", "/dev/shm", nullptr, nullptr},
      // Without direct writes, the refusal is an error of a plain write.
      {"direct writes refused", "",
       "inject=io_uring_enter,write:error=EINVAL:when=1",
       RECOLOR_HAVE_O_DIRECT ? nullptr
                             : "Error writing file: Invalid argument\n"},
      {"first piece refused", "", "inject=io_uring_enter:error=EINVAL:when=1",
       nullptr},
      {"second piece refused", "", "inject=io_uring_enter:error=EAGAIN:when=2",
       nullptr},
      {"no io_uring", "", "inject=io_uring_setup:error=ENOSYS", nullptr},
      {"no allocation ahead", "", "inject=fallocate:error=EOPNOTSUPP", nullptr},
      // Only the io_uring writer allocates the blocks first.
      {"no space for the blocks", "", "inject=fallocate:error=ENOSPC",
       RECOLOR_HAVE_IO_URING ? "Error writing file: No space left on device\n"
                             : nullptr},
  };
  for (const bool top_down : {false, true}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    const Images images = large_images(top_down);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::error_code error;
      if (*c.base && !std::filesystem::is_directory(c.base, error)) continue;
      if (c.inject != nullptr && !strace) {
        skip_case(c.name, "strace is not installed");
        continue;
      }
      if (!tool_emulator().empty() && c.inject != nullptr &&
          std::strstr(c.inject, "fallocate") != nullptr) {
        skip_case(c.name, "qemu-user has no io_uring: no blocks are allocated");
        continue;
      }
      TempDir dir(c.base);
      TempDir logs;
      write_file(dir / "image.bmp", images.original);
      RunOptions options;
      if (c.inject != nullptr) {
        options.prefix = strace_prefix(logs / "strace.log", c.inject);
      }
      const RunResult result = run_recolor(
          recolor_args(dir / "image.bmp", dir / "image.bmp"), options);
      expect_success_or_message(result, c.message, dir / "image.bmp", images);
      expect_only_in(dir.path(), {"image.bmp"});
    }
  }
}

TEST(Save, WriteOverItsInputPastTheFileSizeLimitKeepsTheInput) {
  const Images images;
  TempDir dir;
  write_file(dir / "image.bmp", images.original);
  RunOptions options;
  options.file_size_limit = 100;  // the image has 178 bytes
  const RunResult result =
      run_recolor(recolor_args(dir / "image.bmp", dir / "image.bmp"), options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.err, "Error writing file: File too large\n");
  EXPECT_EQ(read_file(dir / "image.bmp"), images.original);
  expect_only_in(dir.path(), {"image.bmp"});
}

TEST(Save, ReplacedFileKeepsItsPermissionBitsAndNewFilesFollowTheUmask) {
  const Images images;
  const struct {
    const char* name;
    int existing_mode;  // -1: no file yet
    int umask;
    mode_t expected;
  } cases[] = {
      {"existing 0640", 0640, 022, 0640},
      {"existing 0604 under umask 077", 0604, 077, 0604},
      {"existing read-only 0444", 0444, 022, 0444},
      {"new under umask 022", -1, 022, 0644},
      {"new under umask 027", -1, 027, 0640},
      {"new under umask 0", -1, 0, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    if (c.existing_mode >= 0) {
      write_file(dir / "out.bmp", {'o', 'l', 'd'});
      chmod((dir / "out.bmp").c_str(), static_cast<mode_t>(c.existing_mode));
    }
    RunOptions options;
    options.umask = c.umask;
    const RunResult result =
        run_recolor(recolor_args(dir / "in.bmp", dir / "out.bmp"), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "out.bmp"), images.painted);
    EXPECT_EQ(stat_of(dir / "out.bmp").st_mode & 07777, c.expected);
    expect_only_in(dir.path(), {"in.bmp", "out.bmp"});
  }
}

TEST(Save, WritesThroughALinkToTheFileItNames) {
  const Images images;
  TempDir dir;
  mkdir((dir / "real").c_str(), 0755);
  mkdir((dir / "links").c_str(), 0755);
  write_file(dir / "real/image.bmp", images.original);
  chmod((dir / "real/image.bmp").c_str(), 0600);
  // A relative link in another folder, and a link to that link.
  ASSERT_EQ(symlink("../real/image.bmp", (dir / "links/one.bmp").c_str()), 0);
  ASSERT_EQ(symlink("one.bmp", (dir / "links/two.bmp").c_str()), 0);

  const RunResult result =
      run_recolor(recolor_args(dir / "links/two.bmp", dir / "links/two.bmp"));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(S_ISLNK(stat_of(dir / "links/one.bmp").st_mode));
  EXPECT_TRUE(S_ISLNK(stat_of(dir / "links/two.bmp").st_mode));
  EXPECT_EQ(read_file(dir / "real/image.bmp"), images.painted);
  EXPECT_EQ(stat_of(dir / "real/image.bmp").st_mode & 07777, 0600u);
  expect_only_in(dir / "links", {"one.bmp", "two.bmp"});
  expect_only_in(dir / "real", {"image.bmp"});
}

TEST(Save, AFifoWithAReaderReceivesTheImage) {
  const Images images;
  TempDir dir;
  write_file(dir / "in.bmp", images.original);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] { received = read_file(dir / "fifo"); });
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", dir / "fifo"));
  reader.join();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(received, images.painted);
  EXPECT_TRUE(S_ISFIFO(stat_of(dir / "fifo").st_mode));
  expect_only_in(dir.path(), {"fifo", "in.bmp"});
}

TEST(Save, AReaderThatLeavesEarlyIsAWriteError) {
  // Larger than a pipe's buffer, so the writer is still writing when the
  // reader goes.
  BmpShape shape;
  shape.width = 300;
  shape.height = 200;
  TempDir dir;
  write_file(dir / "in.bmp", build_bmp(shape));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::thread reader([&] {
    const int fd = open((dir / "fifo").c_str(), O_RDONLY);
    char start[5];
    EXPECT_EQ(read(fd, start, sizeof start), 5);
    close(fd);
  });
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", dir / "fifo"));
  reader.join();
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Error writing file: Broken pipe\n");
}

// /dev/stdout names a link of the process filesystem, which for a pipe leads
// to no path: only the kernel can follow it. So in every build, also one
// that cannot tell the process filesystem apart (the generic one).
TEST(Save, StandardOutputThroughAPipe) {
  if (access("/proc/self/fd/1", F_OK) != 0) {
    GTEST_SKIP() << "no process filesystem at /proc";
  }
  const Images images;
  TempDir dir;
  write_file(dir / "in.bmp", images.original);
  RunOptions options;
  // The shell runs recolor as "$0" "$@" with its output piped to cat.
  options.prefix = {"sh", "-c", "\"$0\" \"$@\" | cat > \"$RECOLOR_PIPED\""};
  setenv("RECOLOR_PIPED", (dir / "piped.bmp").c_str(), 1);
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", "/dev/stdout"), options);
  unsetenv("RECOLOR_PIPED");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "piped.bmp"), images.painted);
}

// The closes that the program makes before its own work starts (those of
// the dynamic loader, where it is linked so), counted in a traced run that
// does nothing else.
int closes_at_start() {
  TempDir logs;
  RunOptions options;
  options.prefix = strace_prefix(logs / "strace.log", "trace=close");
  run_recolor({"--version"}, options);
  const std::string trace = read_text(logs / "strace.log");
  int closes = 0;
  for (size_t at = trace.find("close("); at != std::string::npos;
       at = trace.find("close(", at + 1)) {
    ++closes;
  }
  return closes;
}

// A failure planted in one system call during the save, through strace.
TEST(Save, FailuresDuringTheSaveLeaveTheOriginalInPlace) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  // Every close of the save fails.
  const std::string close_fails =
      "inject=close:error=EIO:when=" + std::to_string(closes_at_start() + 1) +
      "+";
  const struct {
    const char* name;
    const char* inject;
    const char* message;  // null: killed
  } cases[] = {
      {"write fails", "inject=write:error=ENOSPC:when=1",
       "Error writing file: No space left on device\n"},
      {"sync fails", "inject=fsync:error=EIO:when=1",
       "Error writing file: Input/output error\n"},
      {"rename fails", "inject=rename,renameat,renameat2:error=EXDEV",
       "Error writing file: Invalid cross-device link\n"},
      // Only the new file's close tells of an error: the input's, and those
      // of descriptors only looked through, are not asked.
      {"close fails", close_fails.c_str(),
       "Error writing file: Input/output error\n"},
      {"killed while writing", "inject=write:signal=SIGKILL:when=1", nullptr},
      {"interrupted while syncing", "inject=fsync:signal=SIGTERM:when=1",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "image.bmp", images.original);
    RunOptions options;
    options.prefix = strace_prefix(dir / "strace.log", c.inject);
    const RunResult result = run_recolor(
        recolor_args(dir / "image.bmp", dir / "image.bmp"), options);
    unlink((dir / "strace.log").c_str());
    EXPECT_EQ(read_file(dir / "image.bmp"), images.original);
    if (c.message != nullptr) {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, c.message);
      expect_only_in(dir.path(), {"image.bmp"});
    } else {
      EXPECT_NE(result.exit_status, 0);
      // A kill leaves its temporary file behind, the original whole; an
      // interrupt removes it.
      if (std::string(c.inject).find("SIGKILL") == std::string::npos) {
        expect_only_in(dir.path(), {"image.bmp"});
      }
    }
  }
}

// A write interrupted by a signal before it wrote anything is made again;
// one that reports nothing written would never finish, and fails the save.
TEST(Save, InterruptedWritesAreMadeAgainAndEmptyOnesFail) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images small;
  const Images large = large_images(false);
  const struct {
    const char* name;
    const char* inject;
    const char* message;  // null: the save succeeds
    // A picture large enough to be written past the page cache, by plain
    // writes (io_uring refused) where the build has O_DIRECT.
    bool large = false;
  } cases[] = {
      {"interrupted (EINTR)", "inject=write:error=EINTR:when=1", nullptr},
      {"interrupted twice", "inject=write:error=EINTR:when=1..2", nullptr},
      {"nothing written", "inject=write:retval=0:when=1",
       "Error writing file: Input/output error\n"},
      {"interrupted past the page cache", "inject=write:error=EINTR:when=1",
       nullptr, true},
      {"nothing written past the page cache", "inject=write:retval=0:when=1",
       "Error writing file: Input/output error\n", true},
  };
  for (const auto& c : cases) {
    const Images& images = c.large ? large : small;
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", in place" : ", new"));
      TempDir dir;
      TempDir logs;
      write_file(dir / "in.bmp", images.original);
      const std::string output = dir / (existing ? "in.bmp" : "out.bmp");
      RunOptions options;
      if (c.large) {
        options.prefix = strace_prefix(logs / "strace.log",
                                       "inject=io_uring_setup:error=ENOSYS");
        options.prefix.push_back("-e");
        options.prefix.push_back(c.inject);
      } else {
        options.prefix = strace_prefix(logs / "strace.log", c.inject);
      }
      const RunResult result =
          run_recolor(recolor_args(dir / "in.bmp", output), options);
      if (c.message == nullptr) {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_file(output), images.painted);
        expect_only_in(dir.path(), existing ? std::vector<std::string>{"in.bmp"}
                                            : std::vector<std::string>{
                                                  "in.bmp", "out.bmp"});
      } else {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(read_file(dir / "in.bmp"), images.original);
        expect_only_in(dir.path(), {"in.bmp"});
      }
    }
  }
}

// Names that cannot be a file to write: a trailing slash asks for a folder,
// so a new name with one is not made and a file named with one is not
// replaced, as the kernel would refuse to open either; and the empty name
// names nothing.
TEST(Save, NamesThatCannotBeAFileAreRefused) {
  const Images images;
  const struct {
    const char* name;
    const char* output;
    const char* message;
  } cases[] = {
      {"a new name with a trailing slash", "new.bmp/",
       "Error writing file: Is a directory\n"},
      {"a new name with trailing slashes", "new.bmp//",
       "Error writing file: Is a directory\n"},
      {"a file with a trailing slash", "out.bmp/",
       "Error writing file: Not a directory\n"},
      {"a link to a file with a trailing slash", "link.bmp/",
       "Error writing file: Not a directory\n"},
      {"a new name in a folder, with a trailing slash", "folder/new.bmp/",
       "Error writing file: Is a directory\n"},
      {"the empty name", "", "Error writing file: No such file or directory\n"},
      // A link of the process filesystem, which only the kernel follows: to
      // the pipe that the runner reads.
      {"standard output with a trailing slash", "/dev/stdout/",
       "Error writing file: Not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool absolute = *c.output == '/';
    if (absolute && !RECOLOR_HAVE_PROC_FILESYSTEM) {
      skip_case(c.name,
                "this build does not follow the process filesystem's links");
      continue;
    }
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    write_file(dir / "out.bmp", {'o', 'l', 'd'});
    ASSERT_EQ(symlink("out.bmp", (dir / "link.bmp").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    const std::vector<std::string> before = dir.entries();
    RunOptions options;
    // The empty name taken as the folder it runs in would write there.
    options.working_directory = dir.path();
    const std::string output =
        *c.output == '\0' || absolute ? c.output : dir / c.output;
    const RunResult result =
        run_recolor(recolor_args(dir / "in.bmp", output), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(read_file(dir / "out.bmp"), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(list_folder(dir / "folder").empty());
  }
}

// Run as an unprivileged user, which root's tests cannot show: a folder
// without write permission cannot take the temporary file, and a file
// without it is not replaced.
TEST(Save, UnprivilegedUserIsHeldToThePermissions) {
  const Images images;
  TempDir dir;
  RunOptions options;
  const std::string cannot = run_as_other_user(dir, &options);
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  chmod(dir.path().c_str(), 0755);
  mkdir((dir / "locked").c_str(), 0755);
  write_file(dir / "locked/image.bmp", images.original);
  chmod((dir / "locked/image.bmp").c_str(), 0666);

  const RunResult result = run_recolor(
      recolor_args(dir / "locked/image.bmp", dir / "locked/image.bmp"),
      options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Error writing file: Permission denied\n");
  EXPECT_EQ(read_file(dir / "locked/image.bmp"), images.original);
  expect_only_in(dir / "locked", {"image.bmp"});

  // Nor replace a file it may not write, even in a folder it may write.
  mkdir((dir / "open").c_str(), 0777);
  chmod((dir / "open").c_str(), 0777);
  write_file(dir / "open/image.bmp", images.original);
  chmod((dir / "open/image.bmp").c_str(), 0444);
  ASSERT_EQ(chown((dir / "open/image.bmp").c_str(), kOther, kOther), 0);
  const RunResult read_only = run_recolor(
      recolor_args(dir / "open/image.bmp", dir / "open/image.bmp"), options);
  EXPECT_EQ(read_only.exit_status, 1);
  EXPECT_EQ(read_only.err, "Error writing file: Permission denied\n");
  EXPECT_EQ(read_file(dir / "open/image.bmp"), images.original);
  expect_only_in(dir / "open", {"image.bmp"});

  // The same user cannot read a file that only its owner may read.
  chmod((dir / "locked/image.bmp").c_str(), 0600);
  const RunResult unreadable = run_recolor(
      recolor_args(dir / "locked/image.bmp", dir / "out.bmp"), options);
  EXPECT_EQ(unreadable.exit_status, 1);
  EXPECT_EQ(unreadable.err, "Error opening file: Permission denied\n");
}

// A user's own set-user-ID and set-group-ID file keeps those bits: the
// kernel clears them on a write by a process without the privilege to keep
// them, so the mode is set after the bytes are written.
TEST(Save, AnOwnersSetIdBitsAreKept) {
  if (!is_root()) GTEST_SKIP() << "needs root to switch to another user";
  if (std::system("setpriv --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "setpriv is not installed";
  }
  const Images images;
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  write_file(dir / "recolor", read_file(recolor_binary()));
  chmod((dir / "recolor").c_str(), 0755);
  mkdir((dir / "own").c_str(), 0755);
  ASSERT_EQ(chown((dir / "own").c_str(), 65534, 65534), 0);
  write_file(dir / "own/image.bmp", images.original);
  ASSERT_EQ(chown((dir / "own/image.bmp").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod((dir / "own/image.bmp").c_str(), 06755), 0);
  RunOptions options;
  options.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                    "--clear-groups", dir / "recolor"};
  options.binary_in_prefix = true;
  const RunResult result = run_recolor(
      recolor_args(dir / "own/image.bmp", dir / "own/image.bmp"), options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "own/image.bmp"), images.painted);
  EXPECT_EQ(stat_of(dir / "own/image.bmp").st_mode & 07777, 06755u);
  expect_only_in(dir / "own", {"image.bmp"});
}

// The calls that a save makes are those of the build's features and no
// others: a build without a feature (RECOLOR_GENERIC_POSIX leaves out every
// one that only Linux has) makes none of its calls, and its fall-backs are
// what runs. The saves are large, over a file reached through a link and to
// a new name, so that every feature has its turn.
TEST(Save, MakesTheCallsOfTheBuildsFeaturesAndNoOthers) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  if (!tool_emulator().empty()) {
    GTEST_SKIP() << "qemu-user makes calls of its own, and has no io_uring";
  }
  // Each feature by its name after RECOLOR_HAVE_, with a word that its calls
  // show in the trace. Every feature only Linux has needs a row.
  const struct {
    const char* feature;
    const char* trace;
    bool built;  // the build has the feature
  } features[] = {
      {"IO_URING", "io_uring_setup", RECOLOR_HAVE_IO_URING},
      // The io_uring writer allocates the blocks ahead.
      {"IO_URING", "fallocate", RECOLOR_HAVE_IO_URING},
      {"RENAMEAT2", "renameat2", RECOLOR_HAVE_RENAMEAT2},
      {"O_PATH", "O_PATH", RECOLOR_HAVE_O_PATH},
      // The C library's own fstat may pass AT_EMPTY_PATH; the check of the
      // output's write permission on its descriptor passes both flags.
      {"AT_EMPTY_PATH", "AT_EACCESS|AT_EMPTY_PATH", RECOLOR_HAVE_AT_EMPTY_PATH},
      {"O_DIRECT", "O_DIRECT", RECOLOR_HAVE_O_DIRECT},
      {"MADV_POPULATE_WRITE", "MADV_POPULATE_WRITE",
       RECOLOR_HAVE_MADV_POPULATE_WRITE},
      // The process filesystem's type.
      {"PROC_FILESYSTEM", "fstatfs", RECOLOR_HAVE_PROC_FILESYSTEM},
      {"LINUX_XATTR", "flistxattr", RECOLOR_HAVE_LINUX_XATTR},
      // Linux's libacl reads access lists through the attribute calls.
      {"access lists", "fgetxattr",
       RECOLOR_HAVE_LINUX_XATTR || RECOLOR_HAVE_POSIX_ACL},
  };
  std::istringstream linux_only(RECOLOR_LINUX_ONLY_FEATURES);
  for (std::string name; linux_only >> name;) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(
        std::any_of(std::begin(features), std::end(features),
                    [&](const auto& row) { return row.feature == name; }))
        << "a feature only Linux has, with no row here";
  }
  const Images images = large_images(false);
  TempDir dir;
  TempDir logs;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  write_file(dir / "real/image.bmp", images.original);
  ASSERT_EQ(symlink("real/image.bmp", (dir / "link.bmp").c_str()), 0);
  std::string trace;
  for (const char* output : {"link.bmp", "new.bmp"}) {
    SCOPED_TRACE(output);
    RunOptions options;
    options.prefix = strace_prefix(logs / "strace.log", "trace=all");
    const RunResult result = run_recolor(
        recolor_args(dir / "real/image.bmp", dir / output), options);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string save = read_text(logs / "strace.log");
    // The new name made durable: the folder's own sync, after the last
    // call that put a name in place, in every build.
    EXPECT_TRUE(syncs_folder_after_placing(save)) << save;
    trace += save;
  }
  EXPECT_EQ(read_file(dir / "real/image.bmp"), images.painted);
  EXPECT_EQ(read_file(dir / "new.bmp"), images.painted);
  for (const auto& feature : features) {
    SCOPED_TRACE(std::string(feature.feature) + ": " + feature.trace);
    // 32-bit systems have their own names of some calls (fstatfs64).
    EXPECT_EQ(holds_word(trace, feature.trace) ||
                  holds_word(trace, std::string(feature.trace) + "64"),
              feature.built);
  }
}

}  // namespace
