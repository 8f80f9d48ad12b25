// The process and memory calls of the Windows platform layer, the command
// line in UTF-8, and the error of a failed write to one of the C runtime's
// streams.
#include <fcntl.h>
#include <io.h>

#include "platform/windows/internal.h"
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/platform.h"

void platform_prepare_process() {
  // No dialog boxes (a drive that is not ready, a crash): a failure is a
  // message and a status.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
               SEM_NOOPENFILEERRORBOX);
  // Messages and help end lines with "\n" alone, as on the other systems,
  // rather than with "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Whatever system error the runtime met while starting is not the one of
  // a write that may fail later (see platform_stream_error).
  _doserrno = 0;
}

uint8_t* platform_map_pages(size_t size) {
  // Committed pages read as zero. They are not touched here: Windows has no
  // call that makes fresh pages present at once, so each is made present as
  // it is first written.
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void platform_unmap_pages(uint8_t* data, size_t) {
  VirtualFree(data, 0, MEM_RELEASE);
}

int platform_stream_error(int error) {
  // The runtime keeps the system's code of its last failed call beside
  // errno. It maps ERROR_NO_DATA and ERROR_BROKEN_PIPE to EINVAL.
  const unsigned long code = _doserrno;
  return code != 0 ? windows::errno_from_windows(code) : error;
}

char** platform_arguments(int* argc, char** /*argv*/) {
  // The command line split as the C runtime splits it for wmain.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return nullptr;
  char** utf8 = new (std::nothrow) char*[static_cast<size_t>(count) + 1];
  if (utf8 == nullptr) return nullptr;
  for (int k = 0; k < count; ++k) {
    // A name with a lone surrogate, which UTF-8 cannot hold, gets U+FFFD in
    // its place.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, nullptr, 0,
                                           nullptr, nullptr);
    if (needed <= 0) return nullptr;
    utf8[k] = new (std::nothrow) char[static_cast<size_t>(needed)];
    if (utf8[k] == nullptr ||
        WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, utf8[k], needed, nullptr,
                            nullptr) != needed) {
      return nullptr;
    }
  }
  utf8[count] = nullptr;
  LocalFree(wide);
  *argc = count;
  return utf8;
}

void platform_report_painted(uint64_t) {
  // The command prints nothing on success.
}
