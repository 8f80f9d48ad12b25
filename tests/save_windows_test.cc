// How the output is written on Windows: attributes, read-only files, files
// that another program holds open, devices, named pipes, Windows links, the
// namespaces that a name may be spelled in, and file identities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/windows/windows_header.h"
#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

DWORD attributes_of(const std::string& path) {
  return GetFileAttributesW(fs_path(path).c_str());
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
        run_recolor(recolor_args(dir / "copy.bmp", dir / "image.bmp"));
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

// What an output is comes from what its name opens, never from how the
// name is spelled; and two names are taken for one file only when the
// system gives both an identity that can be trusted.

std::string with_separator(std::string path, char separator) {
  std::replace(path.begin(), path.end(), '/', separator);
  std::replace(path.begin(), path.end(), '\\', separator);
  return path;
}

// How a full path is spelled for the system.
struct Spelling {
  const char* name;
  const char* prefix;
  char separator;
};

const Spelling kSpellings[] = {
    {"the device namespace", "\\\\.\\", '\\'},
    {"the device namespace with forward slashes", "//./", '/'},
    {"the extended form", "\\\\?\\", '\\'},
};

std::string spelled(const Spelling& spelling, const std::string& full_path) {
  return with_separator(spelling.prefix + full_path, spelling.separator);
}

// A file named through \\.\ is a file: replaced whole and atomically, made
// when it is new, and refused when it is read-only, as under its plain name.
TEST(WindowsOutput, FilesNamedInEveryNamespaceAreReplacedAsFiles) {
  const Images images;
  // Longer than the new file, so that one written over in place would keep
  // its tail.
  const Bytes longer(396, 'x');
  const struct {
    const char* name;
    bool exists;
    bool read_only;
  } cases[] = {
      {"over a longer file", true, false},
      {"a new name", false, false},
      {"a read-only file", true, true},
  };
  for (const Spelling& spelling : kSpellings) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << spelling.name);
      TempDir dir;  // a full path, from the system's temporary folder
      write_file(dir / "in.bmp", images.original);
      if (c.exists) write_file(dir / "out.bmp", longer);
      if (c.read_only) {
        ASSERT_TRUE(SetFileAttributesW(fs_path(dir / "out.bmp").c_str(),
                                       FILE_ATTRIBUTE_READONLY));
      }
      const RunResult result = run_recolor(
          recolor_args(dir / "in.bmp", spelled(spelling, dir / "out.bmp")));
      if (c.read_only) {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "Error writing file: Permission denied\n");
        EXPECT_EQ(read_file(dir / "out.bmp"), longer);
        EXPECT_NE(attributes_of(dir / "out.bmp") & FILE_ATTRIBUTE_READONLY, 0u);
      } else {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(file_exists(dir / "out.bmp"));
        if (file_exists(dir / "out.bmp")) {
          EXPECT_EQ(read_file(dir / "out.bmp"), images.painted);
        }
      }
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.bmp", "out.bmp"}));
    }
  }
}

// A device is written directly whichever way its name is spelled.
TEST(WindowsOutput, TheNullDeviceIsWrittenDirectlyInEveryNamespace) {
  const Images images;
  for (const Spelling& spelling : kSpellings) {
    SCOPED_TRACE(spelling.name);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    const RunResult result =
        run_recolor(recolor_args(dir / "in.bmp", spelled(spelling, "NUL")));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.bmp"});
  }
}

// Wine's own calls, which Windows does not have: found at run time.
void* wine_call(const wchar_t* module, const char* name) {
  const HMODULE handle = GetModuleHandleW(module);
  return handle != nullptr
             ? reinterpret_cast<void*>(GetProcAddress(handle, name))
             : nullptr;
}

bool under_wine() { return wine_call(L"ntdll.dll", "wine_get_version"); }

// The Unix path of a Windows path, empty when there is none.
std::string unix_path(const std::string& path) {
  using Call = char* (*)(const wchar_t*);
  const Call call = reinterpret_cast<Call>(
      wine_call(L"kernel32.dll", "wine_get_unix_file_name"));
  char* name = call != nullptr ? call(fs_path(path).c_str()) : nullptr;
  if (name == nullptr) return "";
  const std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// The Windows path of a Unix path, empty when there is none.
std::string windows_path(const std::string& path) {
  using Call = wchar_t* (*)(const char*);
  const Call call = reinterpret_cast<Call>(
      wine_call(L"kernel32.dll", "wine_get_dos_file_name"));
  wchar_t* name = call != nullptr ? call(path.c_str()) : nullptr;
  if (name == nullptr) return "";
  const std::string result = utf8_text(std::filesystem::path(name));
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Runs a program of the machine under wine; its words are Unix paths or
// plain words. Returns its exit status, with what it printed in `log`, or
// -1 when it did not end within 30 s. Wine starts a Unix program as it
// starts any other, but neither waits for it nor gives its exit status: sh
// writes the status to a file in `scratch`, which is waited for.
int run_unix(const std::string& scratch, const std::vector<std::string>& words,
             std::string* log) {
  const std::string script = scratch + "\\run.sh";
  const std::string status = scratch + "\\status";
  const std::string text =
      "status=$1; shift\n"
      "\"$@\" > \"$status.log\" 2>&1\n"
      "echo $? > \"$status.part\" && mv \"$status.part\" \"$status\"\n";
  write_file(script, Bytes(text.begin(), text.end()));
  std::string command_line = "\"" + windows_path("/bin/sh") + "\"";
  for (const std::string& word : {unix_path(script), unix_path(status)}) {
    command_line += " \"" + word + "\"";
  }
  for (const std::string& word : words) {
    // Quoted for the parser that splits the line into Unix arguments; the
    // paths of the tests need no more than that.
    if (word.empty() || word.find('"') != std::string::npos ||
        word.back() == '\\') {
      return -1;
    }
    command_line += " \"" + word + "\"";
  }
  // Not through fs_path, which would take a long line for a long path.
  std::wstring wide(command_line.size() + 1, L'\0');
  wide.resize(static_cast<size_t>(
      MultiByteToWideChar(CP_UTF8, 0, command_line.c_str(), -1, &wide[0],
                          static_cast<int>(wide.size()))));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int wait = 0; wait < 3000 && !file_exists(status); ++wait) Sleep(10);
  if (!file_exists(status)) return -1;
  const Bytes code = read_file(status);
  const Bytes printed = read_file(status + ".log");
  log->assign(printed.begin(), printed.end());
  DeleteFileW(fs_path(status).c_str());
  DeleteFileW(fs_path(status + ".log").c_str());
  return std::atoi(std::string(code.begin(), code.end()).c_str());
}

// A small tmpfs volume mounted on a folder of the test's own, under a drive
// letter of its own in the wine prefix (a link in its dosdevices folder).
// Both are undone when it goes. Wine gives such a volume serial number 0,
// and tmpfs numbers the files of every volume from the same start.
class TmpfsDrive {
 public:
  TmpfsDrive(const TempDir& dir, const std::string& name)
      : scratch_(dir / (name + "-scratch")), folder_(dir / name) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr || *prefix == '\0') {
      failure_ = "WINEPREFIX is not set: no prefix to map a drive letter in";
      return;
    }
    std::filesystem::create_directory(fs_path(scratch_));
    std::filesystem::create_directory(fs_path(folder_));
    std::string log;
    if (run_unix(scratch_,
                 {"mount", "-t", "tmpfs", "-o", "size=1m", "recolor-test",
                  unix_path(folder_)},
                 &log) != 0) {
      failure_ = "cannot mount a tmpfs volume: " + log;
      return;
    }
    mounted_ = true;
    const DWORD taken = GetLogicalDrives();
    for (char letter = 'Y'; letter >= 'D' && link_.empty(); --letter) {
      if ((taken & (1u << (letter - 'A'))) != 0) continue;
      const std::string link = std::string(prefix) + "/dosdevices/" +
                               static_cast<char>(std::tolower(letter)) + ":";
      // Without -n, ln would make the link inside a folder that a link of
      // that name points to; with it, it refuses a name that is taken.
      if (run_unix(scratch_, {"ln", "-s", "-n", unix_path(folder_), link},
                   &log) == 0) {
        link_ = link;
        root_ = std::string(1, letter) + ":\\";
      }
    }
    if (link_.empty()) {
      failure_ = "no drive letter free: " + log;
      return;
    }
    write_file(folder_ + "\\mapped", {});
    if (!file_exists(root_ + "mapped")) {
      failure_ = root_ + " does not show the volume";
    }
  }
  ~TmpfsDrive() {
    std::string log;
    if (!link_.empty()) run_unix(scratch_, {"rm", link_}, &log);
    // Lazily, so that a handle wine still holds cannot keep it mounted.
    if (mounted_) {
      run_unix(scratch_, {"umount", "-l", unix_path(folder_)}, &log);
    }
  }
  TmpfsDrive(const TmpfsDrive&) = delete;
  TmpfsDrive& operator=(const TmpfsDrive&) = delete;

  // Why the drive could not be made; empty when it is ready.
  const std::string& failure() const { return failure_; }
  // Its root folder, "Y:\\".
  const std::string& root() const { return root_; }

 private:
  std::string scratch_, folder_;
  bool mounted_ = false;
  std::string link_, root_;
  std::string failure_;
};

// The volume serial number and file index of a file.
struct FileNumber {
  DWORD volume = 0;
  uint64_t index = 0;
  bool operator==(const FileNumber& o) const {
    return volume == o.volume && index == o.index;
  }
};

FileNumber number_of(const std::string& path) {
  FileNumber number;
  const HANDLE file =
      CreateFileW(fs_path(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  if (file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info)) {
    number.volume = info.dwVolumeSerialNumber;
    number.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return number;
}

// Two files on two volumes that report no serial number, with one file
// index: not one file. The target is read, not taken for a copy of the
// reference.
TEST(WindowsOutput, FilesOnVolumesWithoutSerialNumbersAreToldApart) {
  if (!under_wine()) GTEST_SKIP() << "mounts tmpfs volumes under wine";
  TempDir dir;
  const TmpfsDrive first(dir, "first");
  if (!first.failure().empty()) GTEST_SKIP() << first.failure();
  const TmpfsDrive second(dir, "second");
  if (!second.failure().empty()) GTEST_SKIP() << second.failure();

  const Images images;
  // A target of the reference's size, grey all over: the reference painted
  // differs from the target painted at every other pixel.
  BmpShape grey = images.shape;
  std::fill(grey.pixels.begin(), grey.pixels.end(), Rgba{90, 90, 90, 0});
  const Bytes target = build_bmp(grey);
  Bytes expected = target;
  paint_in_file(grey, expected, 0, 0, 0, 0, 255);
  const std::string reference_path = first.root() + "image.bmp";
  const std::string target_path = second.root() + "image.bmp";
  write_file(reference_path, images.original);
  write_file(target_path, target);
  const FileNumber number = number_of(reference_path);
  if (number.volume != 0 || !(number == number_of(target_path))) {
    GTEST_SKIP() << "wine gave the two files identities of their own";
  }

  for (const std::string& output : {dir / "out.bmp", target_path}) {
    SCOPED_TRACE(output);
    write_file(target_path, target);
    const RunResult result =
        run_recolor(recolor_args(reference_path, target_path, output));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(output), expected);
    EXPECT_EQ(read_file(reference_path), images.original);
  }
}

}  // namespace
