// How the output is written: replaced atomically when it is a file, written
// directly when it is a device or a FIFO, and never lost on a failure.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

using Args = std::vector<std::string>;

// A 24-bit image with pure red at its bottom-left corner, and the file that
// painting that pixel blue gives.
struct Images {
  BmpShape shape;
  Bytes original, painted;
  Images() {
    shape.width = 7;
    shape.height = 5;
    shape.trailing_bytes = 3;
    for (uint32_t y = 0; y < shape.height; ++y) {
      for (uint32_t x = 0; x < shape.width; ++x) {
        shape.pixels.push_back(pattern_colour(x, y));
      }
    }
    shape.pixels[0] = Rgba{255, 0, 0, 0};
    original = build_bmp(shape);
    painted = original;
    paint_in_file(shape, painted, 0, 0, 0, 0, 255);
  }
};

Args recolor_args(const std::string& input, const std::string& output) {
  return {input, input, output, "255", "0", "0", "0", "0", "255"};
}

#ifndef _WIN32
mode_t mode_of(const std::string& path) {
  struct stat info;
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}
#endif

// The file type of `path` itself (a link is a link), not_found when there is
// nothing there.
std::filesystem::file_type type_of(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(fs_path(path), error).type();
}

// The folder holds nothing but `names`: no temporary file is left.
void expect_only_in(const std::string& folder, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  EXPECT_EQ(list_folder(folder), names);
}

void expect_only(const TempDir& dir, const std::vector<std::string>& names) {
  expect_only_in(dir.path(), names);
}

#ifdef _WIN32
bool is_root() { return false; }

DWORD attributes_of(const std::string& path) {
  return GetFileAttributesW(fs_path(path).c_str());
}
#else
bool is_root() { return geteuid() == 0; }
#endif

bool have_strace() {
#ifdef _WIN32
  return false;
#else
  return std::system("strace -V > /dev/null 2>&1") == 0;
#endif
}

// Runs the command under strace with `inject` planting a failure, its trace
// in `log`. LeakSanitizer cannot run under ptrace, so the sanitizer build
// keeps its other options but not that one.
std::vector<std::string> strace_prefix(const std::string& log,
                                       const std::string& inject) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"strace",
          "-f",
          "-o",
          log,
          "-E",
          std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
          "-e",
          inject};
}

TEST(Save, OutputsThatCannotBeWrittenFailAndStayAsTheyWere) {
  const Images images;
  const struct {
    const char* name;
    // Makes the output in the folder and returns its path.
    std::function<std::string(const TempDir&)> make;
    const char* message;
    bool needs_root;
  } cases[] = {
      {"folder that does not exist",
       [](const TempDir& dir) { return dir / "missing/out.bmp"; },
       "Error writing file: No such file or directory\n", false},
      {"a file used as a folder",
       [](const TempDir& dir) { return dir / "in.bmp/out.bmp"; },
       "Error writing file: Not a directory\n", false},
      {"output is a folder",
       [](const TempDir& dir) {
         std::filesystem::create_directory(fs_path(dir / "folder"));
         return dir / "folder";
       },
       "Error writing file: Is a directory\n", false},
#ifndef _WIN32  // links and device nodes: see the tests of their own below
      {"link to nothing",
       [](const TempDir& dir) {
         EXPECT_EQ(symlink("nowhere.bmp", (dir / "link.bmp").c_str()), 0);
         return dir / "link.bmp";
       },
       "Error writing file: No such file or directory\n", false},
      {"full device",
       [](const TempDir& dir) {
         // The kernel's full device, made in the test's own folder.
         EXPECT_EQ(mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)),
                   0)
             << std::strerror(errno);
         return dir / "full";
       },
       "Error writing file: No space left on device\n", true},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !is_root()) continue;
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    const std::string output = c.make(dir);
    const std::vector<std::string> before = dir.entries();
    const std::filesystem::file_type output_type = type_of(output);

    const RunResult result = run_recolor(recolor_args(dir / "in.bmp", output));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(read_file(dir / "in.bmp"), images.original);
    EXPECT_EQ(type_of(output), output_type);
  }
}

// Large outputs take another path to the disk: their whole blocks are
// written directly, in pieces encoded while the pieces before them are
// being written (through Linux's io_uring, into blocks allocated first),
// the last part through the cache. A system that refuses any of that gets
// the rest written the usual way: directly one write at a time, or all
// through the cache where direct writes are refused. The picture is more
// than one piece, bottom-up and top-down, since the pieces are encoded in
// the order of the file.
TEST(Save, LargeFilesAreWrittenWhole) {
  const bool strace = have_strace();
  const struct {
    const char* name;
    const char* base;     // folder for the files, "" for the usual one
    const char* inject;   // a failure planted with strace, or null
    const char* message;  // the error expected, or null for a whole output
  } cases[] = {
      {"on disk", "", nullptr, nullptr},
      {"in memory", "/dev/shm", nullptr, nullptr},
      {"direct writes refused", "",
       "inject=io_uring_enter,write:error=EINVAL:when=1", nullptr},
      {"first piece refused", "", "inject=io_uring_enter:error=EINVAL:when=1",
       nullptr},
      {"second piece refused", "", "inject=io_uring_enter:error=EAGAIN:when=2",
       nullptr},
      {"no io_uring", "", "inject=io_uring_setup:error=ENOSYS", nullptr},
      {"no allocation ahead", "", "inject=fallocate:error=EOPNOTSUPP", nullptr},
      {"no space for the blocks", "", "inject=fallocate:error=ENOSPC",
       "Error writing file: No space left on device\n"},
  };
  for (const bool top_down : {false, true}) {
    SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
    BmpShape shape;
    // 3604 bytes a row, with one of padding; the file is more than two MiB
    // and no whole number of blocks.
    shape.width = 1201;
    shape.height = 603;
    shape.top_down = top_down;
    shape.trailing_bytes = 5;
    for (uint32_t y = 0; y < shape.height; ++y) {
      for (uint32_t x = 0; x < shape.width; ++x) {
        shape.pixels.push_back(pattern_colour(x, y));
      }
    }
    const std::vector<std::pair<uint32_t, uint32_t>> reds = {
        {0, 0}, {1200, 0}, {600, 301}, {0, 602}, {1200, 602}};
    for (const auto& at : reds) {
      shape.pixels[at.second * shape.width + at.first] = Rgba{255, 0, 0, 0};
    }
    const Bytes original = build_bmp(shape);
    Bytes painted = original;
    for (const auto& at : reds) {
      paint_in_file(shape, painted, at.first, at.second, 0, 0, 255);
    }
    ASSERT_GT(original.size(), size_t{2} << 20);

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
      write_file(dir / "image.bmp", original);
      RunOptions options;
      if (c.inject != nullptr) {
        options.prefix = strace_prefix(dir / "strace.log", c.inject);
      }
      const RunResult result = run_recolor(
          recolor_args(dir / "image.bmp", dir / "image.bmp"), options);
      std::filesystem::remove(fs_path(dir / "strace.log"));
      if (c.message == nullptr) {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_file(dir / "image.bmp"), painted);
      } else {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(read_file(dir / "image.bmp"), original);
      }
      expect_only(dir, {"image.bmp"});
    }
  }
}

TEST(Save, WriteOverItsInputPastTheFileSizeLimitKeepsTheInput) {
#ifdef _WIN32
  GTEST_SKIP() << "the file-size limit is set with setrlimit (POSIX)";
#else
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
  expect_only(dir, {"image.bmp"});
#endif
}

TEST(Save, ReplacedFileKeepsItsPermissionBitsAndNewFilesFollowTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "permission bits and the umask are POSIX; see "
                  "ReplacedFileKeepsItsAttributes";
#else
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
    EXPECT_EQ(mode_of(dir / "out.bmp") & 07777, c.expected);
    expect_only(dir, {"in.bmp", "out.bmp"});
  }
#endif
}

TEST(Save, WritesThroughALinkToTheFileItNames) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX links; see WritesThroughAWindowsLinkToTheFileItNames";
#else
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
  EXPECT_TRUE(S_ISLNK(mode_of(dir / "links/one.bmp")));
  EXPECT_TRUE(S_ISLNK(mode_of(dir / "links/two.bmp")));
  EXPECT_EQ(read_file(dir / "real/image.bmp"), images.painted);
  EXPECT_EQ(mode_of(dir / "real/image.bmp") & 07777, 0600u);
  expect_only_in(dir / "links", {"one.bmp", "two.bmp"});
  expect_only_in(dir / "real", {"image.bmp"});
#endif
}

TEST(Save, AFifoWithAReaderReceivesTheImage) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs";
#else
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
  EXPECT_TRUE(S_ISFIFO(mode_of(dir / "fifo")));
  expect_only(dir, {"fifo", "in.bmp"});
#endif
}

TEST(Save, AReaderThatLeavesEarlyIsAWriteError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs";
#else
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
#endif
}

TEST(Save, StandardOutputThroughAPipe) {
#ifdef _WIN32
  GTEST_SKIP() << "/dev/stdout and sh are POSIX";
#else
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
#endif
}

// A failure planted in one system call during the save, through strace.
TEST(Save, FailuresDuringTheSaveLeaveTheOriginalInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "failures are planted with strace (Linux)";
#else
  if (std::system("strace -V > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  const Images images;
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
      expect_only(dir, {"image.bmp"});
    } else {
      EXPECT_NE(result.exit_status, 0);
      // A kill leaves its temporary file behind, the original whole; an
      // interrupt removes it.
      if (std::string(c.inject).find("SIGKILL") == std::string::npos) {
        expect_only(dir, {"image.bmp"});
      }
    }
  }
#endif
}

// Run as an unprivileged user, which root's tests cannot show: a folder
// without write permission cannot take the temporary file, and a file
// without it is not replaced.
TEST(Save, UnprivilegedUserIsHeldToThePermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "users are switched with setpriv (Linux); see "
                  "ReadOnlyOutputIsNotReplaced";
#else
  if (!is_root()) GTEST_SKIP() << "needs root to switch to another user";
  if (std::system("setpriv --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "setpriv is not installed";
  }
  const Images images;
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  // A copy of the binary that the other user can run, wherever the build is.
  write_file(dir / "recolor", read_file(recolor_binary()));
  chmod((dir / "recolor").c_str(), 0755);
  mkdir((dir / "locked").c_str(), 0755);
  write_file(dir / "locked/image.bmp", images.original);
  chmod((dir / "locked/image.bmp").c_str(), 0666);

  RunOptions options;
  options.prefix = {"setpriv", "--reuid=65534", "--regid=65534",
                    "--clear-groups", dir / "recolor"};
  options.binary_in_prefix = true;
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
  ASSERT_EQ(chown((dir / "open/image.bmp").c_str(), 65534, 65534), 0);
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
#endif
}

// What Windows keeps of a replaced file: its hidden and system attributes.
TEST(Save, ReplacedFileKeepsItsAttributes) {
#ifndef _WIN32
  GTEST_SKIP() << "file attributes are Windows'; see the permission bits";
#else
  const Images images;
  const struct {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"hidden and system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {"none", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "image.bmp", images.original);
    ASSERT_TRUE(SetFileAttributesW(
        fs_path(dir / "image.bmp").c_str(),
        c.attributes != 0 ? c.attributes : FILE_ATTRIBUTE_NORMAL));
    const RunResult result =
        run_recolor(recolor_args(dir / "image.bmp", dir / "image.bmp"));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir / "image.bmp"), images.painted);
    EXPECT_EQ(attributes_of(dir / "image.bmp") &
                  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              c.attributes);
    expect_only(dir, {"image.bmp"});
  }
#endif
}

// A read-only file is not replaced, even though its folder would allow it.
TEST(Save, ReadOnlyOutputIsNotReplaced) {
#ifndef _WIN32
  GTEST_SKIP() << "root may replace any file here; see "
                  "UnprivilegedUserIsHeldToThePermissions";
#else
  const Images images;
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "another output");
    TempDir dir;
    write_file(dir / "image.bmp", images.original);
    const std::string output = in_place ? dir / "image.bmp" : dir / "out.bmp";
    if (!in_place) write_file(output, {'o', 'l', 'd'});
    const Bytes before = read_file(output);
    ASSERT_TRUE(
        SetFileAttributesW(fs_path(output).c_str(), FILE_ATTRIBUTE_READONLY));
    const std::vector<std::string> names = dir.entries();

    const RunResult result =
        run_recolor(recolor_args(dir / "image.bmp", output));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error writing file: Permission denied\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(output), before);
    EXPECT_NE(attributes_of(output) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(dir.entries(), names);
  }
#endif
}

// Another program holds the output open. Without delete sharing its file
// cannot be replaced: one message, status 1, the original kept and nothing
// left behind. With delete sharing, Windows 10 and later replace it (the
// other program keeps reading the old file); older systems refuse it.
TEST(Save, OutputHeldOpenByAnotherProgramIsKept) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX systems let a file that is open be renamed over";
#else
  const Images images;
  const struct {
    const char* name;
    DWORD sharing;
    bool may_be_replaced;
  } cases[] = {
      {"no sharing", 0, false},
      {"read sharing", FILE_SHARE_READ, false},
      {"read and write sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {"read, write and delete sharing",
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "image.bmp", images.original);
    HANDLE holder =
        CreateFileW(fs_path(dir / "image.bmp").c_str(), GENERIC_READ, c.sharing,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The reference is a copy: the held file itself cannot be read by
    // recolor when the holder shares nothing.
    write_file(dir / "copy.bmp", images.original);
    const RunResult result =
        run_recolor({dir / "copy.bmp", dir / "copy.bmp", dir / "image.bmp",
                     "255", "0", "0", "0", "0", "255"});
    CloseHandle(holder);
    if (c.may_be_replaced && result.exit_status == 0) {
      EXPECT_EQ(read_file(dir / "image.bmp"), images.painted);
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, "Error writing file: Permission denied\n");
      EXPECT_EQ(read_file(dir / "image.bmp"), images.original);
    }
    expect_only(dir, {"copy.bmp", "image.bmp"});
  }
#endif
}

// A device is written directly: nothing is made beside it, and the device
// stays a device.
TEST(Save, DeviceIsWrittenDirectly) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX devices: see the full device and the FIFOs";
#else
  const Images images;
  for (const char* device : {"NUL", "nul", "\\\\.\\NUL"}) {
    SCOPED_TRACE(device);
    TempDir dir;
    write_file(dir / "image.bmp", images.original);
    const RunResult result =
        run_recolor(recolor_args(dir / "image.bmp", device));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    expect_only(dir, {"image.bmp"});
  }
#endif
}

#ifdef _WIN32
// A named pipe of the test's own, the server end, read on a thread of its
// own: everything, or `keep` bytes before the reader leaves.
class PipeReader {
 public:
  explicit PipeReader(size_t keep = SIZE_MAX)
      : name_("\\\\.\\pipe\\recolor-test-" +
              std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(++count_)) {
    pipe_ = CreateNamedPipeW(fs_path(name_).c_str(), PIPE_ACCESS_INBOUND,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                             0, 4096, 0, nullptr);
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
    reader_ = std::thread([this, keep] {
      if (!ConnectNamedPipe(pipe_, nullptr) &&
          GetLastError() != ERROR_PIPE_CONNECTED) {
        return;
      }
      char piece[4096];
      DWORD got = 0;
      while (received_.size() < keep &&
             ReadFile(pipe_, piece,
                      static_cast<DWORD>(
                          std::min(sizeof piece, keep - received_.size())),
                      &got, nullptr) &&
             got > 0) {
        received_.insert(received_.end(), piece, piece + got);
      }
      DisconnectNamedPipe(pipe_);
    });
  }
  ~PipeReader() {
    if (reader_.joinable()) reader_.join();
    CloseHandle(pipe_);
  }
  const std::string& name() const { return name_; }
  // Waits for the reader to finish.
  const Bytes& received() {
    reader_.join();
    return received_;
  }

 private:
  static inline int count_ = 0;
  std::string name_;
  HANDLE pipe_;
  Bytes received_;
  std::thread reader_;
};
#endif

// A named pipe is written directly; a reader that leaves early is a write
// error, as with a FIFO.
TEST(Save, ANamedPipeReceivesTheImage) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows named pipes; see the FIFO tests";
#else
  const Images images;
  TempDir dir;
  write_file(dir / "in.bmp", images.original);
  PipeReader reader;
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", reader.name()));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(reader.received(), images.painted);
  expect_only(dir, {"in.bmp"});

  // Larger than the pipe's buffer, so the writer is still writing when the
  // reader goes.
  BmpShape large;
  large.width = 1000;
  large.height = 1000;
  write_file(dir / "large.bmp", build_bmp(large));
  PipeReader leaving(5);
  const RunResult broken =
      run_recolor(recolor_args(dir / "large.bmp", leaving.name()));
  EXPECT_EQ(leaving.received().size(), 5u);
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.err, "Error writing file: Broken pipe\n");
  expect_only(dir, {"in.bmp", "large.bmp"});
#endif
}

// Windows links: the file a link names gets the new content, in its own
// folder, and the links stay links.
TEST(Save, WritesThroughAWindowsLinkToTheFileItNames) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows links; see WritesThroughALinkToTheFileItNames";
#else
  const Images images;
  TempDir dir;
  std::filesystem::create_directory(fs_path(dir / "real"));
  std::filesystem::create_directory(fs_path(dir / "links"));
  write_file(dir / "real/image.bmp", images.original);
  // A relative link in another folder, and a link to that link. Without the
  // right to make links (developer mode, or an administrator), or where the
  // system only claims to have made them, there is nothing to test.
  constexpr DWORD kUnprivileged = 0x2;  // ..._ALLOW_UNPRIVILEGED_CREATE
  CreateSymbolicLinkW(fs_path(dir / "links/one.bmp").c_str(),
                      L"..\\real\\image.bmp", kUnprivileged);
  CreateSymbolicLinkW(fs_path(dir / "links/two.bmp").c_str(), L"one.bmp",
                      kUnprivileged);
  if (type_of(dir / "links/one.bmp") != std::filesystem::file_type::symlink ||
      type_of(dir / "links/two.bmp") != std::filesystem::file_type::symlink) {
    GTEST_SKIP() << "this system made no symbolic links";
  }

  const RunResult result =
      run_recolor(recolor_args(dir / "links/two.bmp", dir / "links/two.bmp"));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(type_of(dir / "links/one.bmp"),
            std::filesystem::file_type::symlink);
  EXPECT_EQ(type_of(dir / "links/two.bmp"),
            std::filesystem::file_type::symlink);
  EXPECT_EQ(read_file(dir / "real/image.bmp"), images.painted);
  expect_only_in(dir / "links", {"one.bmp", "two.bmp"});
  expect_only_in(dir / "real", {"image.bmp"});
#endif
}

}  // namespace
