// The tool's own error texts, which make a message the same on every system.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

TEST(ErrorText, IsWordedAsTheGnuCLibraryWordsItOnEverySystem) {
  const struct {
    int number;
    const char* text;
  } cases[] = {
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
      {EXDEV, "Invalid cross-device link"},
      {EAGAIN, "Resource temporarily unavailable"},
      {EOPNOTSUPP, "Operation not supported"},
      {ELOOP, "Too many levels of symbolic links"},
      {0, "Success"},
      {99999, "Unknown error 99999"},
      {-5, "Unknown error -5"},
      // A system's code with no errno value, by its own number.
      {kUnknownSystemError + 1234, "Unknown error 1234"},
      {kUnknownSystemError, "Unknown error 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(platform_error_text(c.number)), c.text) << c.number;
  }
}

#ifdef __GLIBC__
// Every text in the table is the C library's own, letter for letter, so that
// the messages on Linux are what they were when they came from strerror.
TEST(ErrorText, EveryTextIsTheGnuCLibrarysOwn) {
  for (int number = 0; number < 200; ++number) {
    const std::string text = platform_error_text(number);
    if (text == "Unknown error " + std::to_string(number)) continue;
    EXPECT_EQ(text, std::strerror(number)) << number;
  }
}
#endif

}  // namespace
