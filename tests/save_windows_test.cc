// How the output is written on Windows: attributes, read-only files, files
// that another program holds open, devices, named pipes and Windows links.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

DWORD attributes_of(const std::string& path) {
  return GetFileAttributesW(fs_path(path).c_str());
}

// The file type of `path` itself (a link is a link), not_found when there is
// nothing there.
std::filesystem::file_type type_of(const std::string& path) {
  std::error_code error;
  return std::filesystem::symlink_status(fs_path(path), error).type();
}

// What Windows keeps of a replaced file: its hidden and system attributes.
TEST(Save, ReplacedFileKeepsItsAttributes) {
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
    expect_only_in(dir.path(), {"image.bmp"});
  }
}

// A read-only file is not replaced, even though its folder would allow it.
TEST(Save, ReadOnlyOutputIsNotReplaced) {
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
}

// Another program holds the output open. Without delete sharing its file
// cannot be replaced: one message, status 1, the original kept and nothing
// left behind. With delete sharing, Windows 10 and later replace it (the
// other program keeps reading the old file); older systems refuse it.
TEST(Save, OutputHeldOpenByAnotherProgramIsKept) {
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
    expect_only_in(dir.path(), {"copy.bmp", "image.bmp"});
  }
}

// A device is written directly: nothing is made beside it, and the device
// stays a device.
TEST(Save, DeviceIsWrittenDirectly) {
  const Images images;
  for (const char* device : {"NUL", "nul", "\\\\.\\NUL"}) {
    SCOPED_TRACE(device);
    TempDir dir;
    write_file(dir / "image.bmp", images.original);
    const RunResult result =
        run_recolor(recolor_args(dir / "image.bmp", device));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    expect_only_in(dir.path(), {"image.bmp"});
  }
}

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

// A named pipe is written directly; a reader that leaves early is a write
// error, as with a FIFO.
TEST(Save, ANamedPipeReceivesTheImage) {
  const Images images;
  TempDir dir;
  write_file(dir / "in.bmp", images.original);
  PipeReader reader;
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", reader.name()));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(reader.received(), images.painted);
  expect_only_in(dir.path(), {"in.bmp"});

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
  expect_only_in(dir.path(), {"in.bmp", "large.bmp"});
}

// Windows links: the file a link names gets the new content, in its own
// folder, and the links stay links.
TEST(Save, WritesThroughAWindowsLinkToTheFileItNames) {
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
}

}  // namespace
