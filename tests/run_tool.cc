#include "tests/run_tool.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/temp_name.h"
#include "tests/bmp_fixture.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

#ifndef _WIN32
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  // A test may leave a folder without write or search rights.
  chmod(path, 0700);
  return remove(path);
}
#endif

}  // namespace

#ifdef _WIN32

TempDir::TempDir(const std::string& base) {
  std::string folder = base;
  if (folder.empty()) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
      throw std::runtime_error("no temporary folder");
    }
    folder = utf8_text(std::filesystem::path(std::wstring(temp, length)));
  }
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  // A name of its own: the process, the time and a count.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "recolor-test-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64() % 100000) + "-" +
                             std::to_string(++counter);
    if (CreateDirectoryW(fs_path(folder + name).c_str(), nullptr)) {
      path_ = folder + name;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

namespace {

// The names in a folder, "." and ".." left out. The standard library's
// folder listing is cut at MAX_PATH here; FindFirstFileW is not.
std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

// Deletes a folder and all it holds, links without following them.
void remove_tree(const std::wstring& path) {
  // A test may leave read-only files, which cannot be deleted as they are.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
    return;
  }
  for (const std::wstring& name : names_in(path)) {
    remove_tree(path + L"\\" + name);
  }
  RemoveDirectoryW(path.c_str());
}

// The extended form of a path, which no call cuts at MAX_PATH.
std::wstring extended(const std::string& path) {
  const std::wstring wide = fs_path(path).native();
  if (wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
  std::wstring full(32768, L'\0');
  const DWORD size = GetFullPathNameW(
      wide.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (size == 0 || size >= full.size()) return wide;
  return L"\\\\?\\" + full.substr(0, size);
}

}  // namespace

TempDir::~TempDir() { remove_tree(extended(path_)); }

std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  for (const std::wstring& name : names_in(extended(path))) {
    names.push_back(utf8_text(std::filesystem::path(name)));
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// One argument as the C runtime's parser reads it back: in quotes when it
// is empty or holds white space or quotes, with the backslashes before a
// quote doubled.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() &&
      argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring result = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, L'\\');
  result += L'"';
  return result;
}

// UTF-8 to UTF-16, as it is, for the command line.
std::wstring wide_text(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length = static_cast<int>(utf8.size());
  const int needed =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, &wide[0], needed);
  return wide;
}

// A handle that the child inherits.
HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
  return CreateFileW(fs_path(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &security, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

RunResult run_recolor(const std::vector<std::string>& args,
                      const RunOptions& options) {
  if (!options.prefix.empty() || options.file_size_limit >= 0 ||
      options.address_space_limit >= 0) {
    throw std::runtime_error("no wrapper commands or limits on Windows");
  }
  TempDir capture;
  const std::string out_path = capture / "stdout";
  const std::string err_path = capture / "stderr";

  const std::wstring binary = fs_path(recolor_binary()).native();
  std::wstring command_line = quoted(binary);
  for (const std::string& arg : args) {
    command_line += L" " + quoted(wide_text(arg));
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  if (options.output_reader_gone) {
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    HANDLE reader = INVALID_HANDLE_VALUE;
    HANDLE writer = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&reader, &writer, &security, 0)) {
      throw std::runtime_error("cannot make a pipe");
    }
    CloseHandle(reader);
    CloseHandle(startup.hStdOutput);
    startup.hStdOutput = writer;
  }
  startup.hStdError = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION process = {};
  // Wine, with many tests starting processes at once, now and then fails a
  // start that succeeds when tried again; a few tries keep that from failing
  // a test that is about the tool.
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(binary.c_str(), &command_line[0], nullptr, nullptr,
                             TRUE, 0, nullptr, nullptr, &startup, &process);
    if (!started) start_error = GetLastError();
  }
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (!started) {
    throw std::runtime_error("cannot start " + recolor_binary() + " (error " +
                             std::to_string(start_error) + ")");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  RunResult result;
  result.exit_status = static_cast<int>(code);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

#else  // POSIX

TempDir::TempDir(const std::string& base) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string folder = !base.empty()       ? base
                             : tmpdir && *tmpdir ? tmpdir
                                                 : "/tmp";
  std::string pattern = folder + "/recolor-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  chmod(path_.c_str(), 0700);
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

RunResult run_recolor(const std::vector<std::string>& args,
                      const RunOptions& options) {
  TempDir capture;
  const std::string out_path = capture / "stdout";
  const std::string err_path = capture / "stderr";

  std::vector<std::string> command = options.prefix;
  const std::vector<std::string>& emulator = tool_emulator();
  command.insert(options.binary_in_prefix && !command.empty()
                     ? command.end() - 1
                     : command.end(),
                 emulator.begin(), emulator.end());
  if (!options.binary_in_prefix) command.push_back(recolor_binary());
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::vector<std::string> folders;
  const std::string& cwd = options.working_directory;
  if (!cwd.empty() && cwd[0] == '/') folders.push_back("/");
  for (size_t start = 0; start < cwd.size();) {
    const size_t end = std::min(cwd.find('/', start), cwd.size());
    if (end > start) folders.push_back(cwd.substr(start, end - start));
    start = end + 1;
  }

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null_in < 0 || out < 0 || err < 0) _exit(127);
    if (options.output_reader_gone) {
      int ends[2];
      if (pipe(ends) != 0) _exit(127);
      close(ends[0]);
      out = ends[1];
    }
    dup2(null_in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const std::string& folder : folders) {
      if (chdir(folder.c_str()) != 0) _exit(127);
    }
    umask(static_cast<mode_t>(options.umask));
    if (options.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                         static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  RunResult result;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

#endif

std::vector<std::string> TempDir::entries() const { return list_folder(path_); }

std::string recolor_binary() { return RECOLOR_BINARY; }

const std::vector<std::string>& tool_emulator() {
  // RECOLOR_EMULATOR is the emulator's words, each a string literal and
  // each followed by a comma.
  static const std::vector<std::string> words = {
#ifdef RECOLOR_EMULATOR
      RECOLOR_EMULATOR
#endif
  };
  return words;
}

void skip_case(const std::string& name, const std::string& reason) {
  std::printf("case \"%s\" left out: %s\n", name.c_str(), reason.c_str());
}

namespace {

BmpShape small_shape() {
  BmpShape shape;
  shape.width = 7;
  shape.height = 5;
  shape.trailing_bytes = 3;
  return shape;
}

}  // namespace

Images::Images() : Images(small_shape(), {{0, 0}}) {}

Images::Images(const BmpShape& of,
               const std::vector<std::pair<uint32_t, uint32_t>>& reds)
    : shape(of) {
  shape.pixels.clear();
  for (uint32_t y = 0; y < shape.height; ++y) {
    for (uint32_t x = 0; x < shape.width; ++x) {
      shape.pixels.push_back(pattern_colour(x, y));
    }
  }
  for (const auto& at : reds) {
    shape.pixels[at.second * shape.width + at.first] = Rgba{255, 0, 0, 0};
  }
  original = build_bmp(shape);
  painted = original;
  for (const auto& at : reds) {
    paint_in_file(shape, painted, at.first, at.second, 0, 0, 255);
  }
}

Images large_images(bool top_down) {
  BmpShape shape;
  shape.width = 1201;
  shape.height = 603;
  shape.top_down = top_down;
  shape.trailing_bytes = 5;
  return Images(shape, {{0, 0}, {1200, 0}, {600, 301}, {0, 602}, {1200, 602}});
}

std::vector<std::string> recolor_args(const std::string& input,
                                      const std::string& output) {
  return {input, input, output, "255", "0", "0", "0", "0", "255"};
}

#ifdef _WIN32
bool is_root() { return false; }

bool have_strace() { return false; }
#else
bool is_root() { return geteuid() == 0; }

bool have_strace() { return std::system("strace -V > /dev/null 2>&1") == 0; }
#endif

std::vector<std::string> strace_prefix(const std::string& log,
                                       const std::string& inject,
                                       const std::string& shell_setup) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"sh",
          "-c",
          "ulimit -c 0; " + shell_setup + " exec \"$@\"",
          "sh",
          "strace",
          "-f",
          "-o",
          log,
          "-E",
          std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0",
          "-e",
          inject};
}

bool has_temporary_file(const std::string& folder) {
  for (const std::string& name : list_folder(folder)) {
    if (name.compare(0, std::strlen(kTempNamePrefix), kTempNamePrefix) == 0) {
      return true;
    }
  }
  return false;
}

void expect_only_in(const std::string& folder, std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  EXPECT_EQ(list_folder(folder), names) << folder;
}
