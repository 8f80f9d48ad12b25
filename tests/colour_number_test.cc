// The conversion of the colour arguments (parse_colour_number).
#include <gtest/gtest.h>

#include <cstdint>

#include "recolor/recolor.h"

namespace {

// Checks parse_colour_number against a table of texts: leading white space and one sign are
// accepted, decimal digits count up to the first other character, text without a leading number
// gives 0, and values outside 32 bits stop at the nearest limit, so 2147483648 gives INT32_MAX.
TEST(ColourNumber, ConvertsLikeTheCommandLineRulesSay) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"255", 255},
      {"007", 7},
      {"+12", 12},
      {"-1", -1},
      {"  12abc", 12},
      {"\t\n\v\f\r 9", 9},
      {"12 34", 12},
      {"abc", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"0x1F", 0},
      {"1e3", 1},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(parse_colour_number(c.text), c.value);
  }
}

}  // namespace
