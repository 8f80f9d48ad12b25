// What the output name holds, decided once on the object that it opens: a
// new name, a file to replace (its own path, links followed), or a device
// or pipe to write through the handle that told what it is.
#include <cerrno>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/windows/internal.h"

namespace windows {
namespace {

// The path of the file itself, links followed, in extended form. Returns 0
// or the error.
int real_path(HANDLE file, std::wstring* path) {
  for (const DWORD volume : {VOLUME_NAME_DOS, VOLUME_NAME_GUID}) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetFinalPathNameByHandleW(
          file, &buffer[0], static_cast<DWORD>(buffer.size()),
          FILE_NAME_NORMALIZED | volume);
      if (length == 0) break;
      if (length < buffer.size()) {
        buffer.resize(length);
        *path = buffer;
        return 0;
      }
      buffer.resize(length);
    }
    // A volume mounted in a folder has no drive letter: its GUID name does.
  }
  return last_error();
}

// Opens what `full` names with the rights that writing to it directly
// needs, and no more: writing data, and reading attributes to tell what it
// is. What it is, a file or a device, is then told from this handle, and a
// device is written through it: a second open of a pipe would take a second
// instance of it, or wait for one.
ScopedHandle open_existing_output(const std::wstring& full) {
  // Backup semantics let a folder be opened too, so that it can be told
  // apart from a file.
  return ScopedHandle(CreateFileW(
      full.c_str(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The error of a failed open of an output that exists, GetLastError()
// already read. A folder that may not be opened for writing is EISDIR, as on
// the other systems; its name is looked at again only to choose the message.
int output_open_error(DWORD code, const std::wstring& full) {
  if (code == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return EISDIR;
    }
  }
  return open_error(code, full);
}

// A name that opens nothing becomes a new file, unless it is a link to
// nothing: where that points cannot be resolved, and renaming over the link
// would turn it into a file.
int resolve_new_name(const std::wstring& full, Output* out) {
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return ENOENT;
  }
  out->kind = Output::kNewFile;
  return 0;
}

// An output on a disk: a folder is refused, a file is replaced unless it is
// read-only. `file` is the output, open for writing.
int resolve_file(HANDLE file, const std::wstring& full, Output* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return last_error();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
  // Replacing goes through the folder, which would let a file be replaced
  // that the caller may not write. The open for writing kept the file's
  // access rights, and failed while another program held the file open
  // without letting others write to it; the read-only attribute is kept
  // here, for it does not hold back every caller (wine's root user).
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return EACCES;
  out->kind = Output::kReplace;
  out->attributes = info.dwFileAttributes;
  const int error = real_path(file, &out->path);
  if (error == 0) return 0;
  // Some filesystems (RAM disks, some network redirectors; wine for paths
  // past MAX_PATH) give no final path. The path as given names the file
  // itself unless its last part is a link, which links in the folder part
  // do not change: the temporary file goes through the same folders.
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return error;
  }
  out->path = full;
  return 0;
}

}  // namespace

int resolve_output(const std::wstring& full, Output* out) {
  out->path = full;
  // The file the path names, or the file that a link points to.
  ScopedHandle output = open_existing_output(full);
  if (!output.valid()) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? resolve_new_name(full, out)
                                        : output_open_error(code, full);
  }
  // NUL, CON and COM ports are character devices, pipes are pipes: there
  // is nothing to replace.
  if (GetFileType(output.get()) != FILE_TYPE_DISK) {
    out->kind = Output::kDevice;
    out->device = std::move(output);
    return 0;
  }
  return resolve_file(output.get(), full, out);
}

}  // namespace windows
