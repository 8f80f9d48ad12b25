// The Windows half of the tests' runner: temporary folders that no path
// length cuts short, and the tool started with a command line in UTF-16.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/windows/windows_header.h"
#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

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
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  return result;
}

bool is_root() { return false; }

bool have_strace() { return false; }

std::string make_full_device(const std::string&) {
  return "Windows has no device nodes";
}
