/*
 * Checks parse_cursor_position, which turns a JSON object with integer "x" and "y" into an int32
 * pair or std::nullopt. Extra keys, surrounding whitespace and any key order are accepted, and a
 * repeated key takes its last value. Numbers must be written as integers within signed 64 bits.
 */
#include <gtest/gtest.h>

#include "gui/popup_model.h"

namespace tolvex {
namespace {

using Position = std::optional<std::pair<int32_t, int32_t>>;

// Only the low 32 bits are kept: 4294967396 = 2^32 + 100 gives 100, INT64_MAX gives -1, INT64_MIN
// gives 0, and 2^31 gives INT32_MIN.
TEST(CursorReply, Accepted) {
  const std::vector<std::pair<const char*, std::pair<int32_t, int32_t>>> cases = {
      {R"({"x": 100, "y": 200})", {100, 200}},
      {R"({"y": -5, "x": 0, "other": [1, 2]})", {0, -5}},
      {" {\"x\":1,\"y\":2}\n", {1, 2}},
      {R"({"x": -0, "y": 7})", {0, 7}},
      // Low 32 bits of values beyond 32 bits.
      {R"({"x": 4294967396, "y": -4294967297})", {100, -1}},
      {R"({"x": 9223372036854775807, "y": -9223372036854775808})", {-1, 0}},
      {R"({"x": 2147483648, "y": 1})", {INT32_MIN, 1}},
      {R"({"x": 1, "x": 3, "y": 2})", {3, 2}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_cursor_position(text), Position(expected)) << text;
  }
}

// 10.0 and 1e2 are refused even though their values are whole, and 2^63 is refused as outside the
// signed range.
TEST(CursorReply, Refused) {
  const char* cases[] = {
      R"({"x": 10.5, "y": 200})",
      R"({"x": 10.0, "y": 200})",
      R"({"x": 1e2, "y": 200})",
      R"({"x": 9223372036854775808, "y": 0})",  // above the signed range, held unsigned
      R"({"x": 18446744073709551616, "y": 0})",
      R"({"x": "100", "y": 200})",
      R"({"x": true, "y": 200})",
      R"({"x": null, "y": 200})",
      R"({"x": 100})",
      R"([100, 200])",
      R"(100)",
      "",
      "not json",
      R"({"x": 1, "y": 2} trailing)",
      R"({"x": 1, "y": 2)",
  };
  for (const char* text : cases) EXPECT_EQ(parse_cursor_position(text), std::nullopt) << text;
}

}  // namespace
}  // namespace tolvex
