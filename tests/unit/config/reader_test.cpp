#include <gtest/gtest.h>

#include <string>

#include "config/json_reader.h"
#include "util/utf8.h"

namespace tolvex {
namespace {

std::string nested(size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(ReadJson, AcceptsOneValueWithTrailingBlanks) {
  auto v = read_json(" \t\r\n{\"a\": [1, 2.5, \"x\", null, true]} \t\r\n");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)["a"].size(), 5u);
}

TEST(ReadJson, NumbersAndDuplicateKeys) {
  auto v = read_json(
      R"({"u": 18446744073709551615, "i": -9223372036854775808, "big": 18446744073709551616,)"
      R"( "small": -9223372036854775809, "f": 1e3, "z": -0, "k": 1, "k": {"x": 2}})");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_TRUE((*v)["i"].is_number_integer());
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_TRUE((*v)["small"].is_number_float());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["z"].is_number_integer());
  EXPECT_EQ((*v)["k"], nlohmann::json({{"x", 2}}));
}

TEST(ReadJson, NestingLimit) {
  EXPECT_TRUE(read_json(nested(kMaxJsonDepth)).has_value());
  EXPECT_TRUE(read_json(nested(kMaxJsonDepth - 1, "{\"a\": 1}")).has_value());

  auto too_deep = read_json(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_TRUE(too_deep.error().ends_with(" at line 1 column 128")) << too_deep.error();

  // Strings holding brackets do not count as levels.
  auto with_strings = read_json("[\"[[[\",\n" + nested(kMaxJsonDepth) + "]");
  ASSERT_FALSE(with_strings.has_value());
  EXPECT_TRUE(with_strings.error().ends_with(" at line 2 column 127")) << with_strings.error();

  // Far beyond the limit: refused without exhausting the stack.
  EXPECT_FALSE(read_json(std::string(1'000'000, '[')).has_value());
  EXPECT_FALSE(read_json(std::string(500'000, '{') + "").has_value());
}

struct ErrorCase {
  const char* name;
  std::string text;
  std::string ending;
};

TEST(ReadJson, ErrorsEndWithTheirLocation) {
  const ErrorCase cases[] = {
      {"empty", "", " at line 1 column 1"},
      {"blanks only", " \n\t", " at line 2 column 2"},
      {"trailing characters", "{} x", " at line 1 column 4"},
      {"second value", "1\n2", " at line 2 column 1"},
      {"missing brace", "{\"a\": 1", " at line 1 column 8"},
      {"bad literal on line 3", "{\n\"a\":\n tru }", " at line 3 column 5"},
      {"columns count characters", "[\"\xC3\xA9\xC3\xA9\", x]", " at line 1 column 8"},
      {"number overflow", "[1e400]", " at line 1 column 6"},
      {"control character in a string", "[\"a\tb\"]", " at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto v = read_json(c.text);
    ASSERT_FALSE(v.has_value()) << c.name;
    EXPECT_TRUE(v.error().ends_with(c.ending)) << c.name << ": " << v.error();
    // The description comes first; the library's own position prefix is gone.
    EXPECT_EQ(v.error().find("[json.exception"), std::string::npos) << v.error();
    EXPECT_EQ(v.error().find(" at line "), v.error().rfind(" at line ")) << v.error();
  }
}

TEST(ReadJson, ErrorTextIsUtf8EvenWhenTheFaultSplitsACharacter) {
  auto v = read_json("[tr\xC3\xA9]");
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(is_valid_utf8(v.error())) << v.error();
}

}  // namespace
}  // namespace tolvex
