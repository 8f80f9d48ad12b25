// The map from Windows error codes to errno values (platform/windows/
// error.cc): every code it maps has a text of its own, and every other code
// reads as unknown with its number, never as another error or as success.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/windows/internal.h"
#include "platform/windows/windows_header.h"

namespace {

TEST(ErrorMap, CodesReadAsTheOtherSystemsWordTheirCause) {
  const struct {
    DWORD code;
    const char* text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_PATH_NOT_FOUND, "No such file or directory"},
      {ERROR_ACCESS_DENIED, "Permission denied"},
      {ERROR_SHARING_VIOLATION, "Permission denied"},
      {ERROR_WRITE_PROTECT, "Read-only file system"},
      {ERROR_DISK_FULL, "No space left on device"},
      {ERROR_HANDLE_DISK_FULL, "No space left on device"},
      {ERROR_NOT_SAME_DEVICE, "Invalid cross-device link"},
      {ERROR_NO_DATA, "Broken pipe"},
      {ERROR_INVALID_NAME, "Invalid argument"},
      {ERROR_INVALID_PARAMETER, "Invalid argument"},
      {ERROR_CRC, "Input/output error"},
      {ERROR_IO_DEVICE, "Input/output error"},
      {ERROR_DISK_CORRUPT, "Input/output error"},
      // Codes with no errno counterpart: unknown, with their own number.
      {ERROR_INVALID_FUNCTION, "Unknown error 1"},
      {ERROR_BAD_FORMAT, "Unknown error 11"},  // 11 is EAGAIN's number
      {ERROR_PORT_UNREACHABLE, "Unknown error 1234"},
      {ERROR_SUCCESS, "Unknown error 0"},
      {0xFFFFFFFFu, "Unknown error 1073741823"},  // no Win32 code: the largest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    EXPECT_EQ(
        std::string(platform_error_text(windows::errno_from_windows(c.code))),
        c.text);
  }
}

// Every Win32 code: a failure never reads as success; a code that is mapped
// goes to an errno value that the text table words; any other is reported as
// itself.
TEST(ErrorMap, EveryCodeIsAnErrnoValueWithATextOrUnknownWithItsNumber) {
  for (DWORD code = 0; code <= 0xFFFF; ++code) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    const int error = windows::errno_from_windows(code);
    ASSERT_NE(error, 0);
    const std::string text = platform_error_text(error);
    if (error >= kUnknownSystemError) {
      ASSERT_EQ(error, kUnknownSystemError + static_cast<int>(code));
      ASSERT_EQ(text, "Unknown error " + std::to_string(code));
    } else {
      ASSERT_EQ(text.find("Unknown error"), std::string::npos) << error;
    }
  }
}

TEST(ErrorMap, LastErrorIsTheThreadsLastCode) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(windows::last_error(), ENOENT);
  SetLastError(ERROR_PORT_UNREACHABLE);
  EXPECT_EQ(windows::last_error(), kUnknownSystemError + 1234);
}

}  // namespace
