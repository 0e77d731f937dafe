/*
 * Tests read_json, which parses text into an nlohmann::json and returns an optional error message
 * ending in " at line L column C". The cases fix which inputs it accepts and how numbers and
 * repeated keys come out. They also fix a nesting limit of kMaxJsonDepth brackets that still fails
 * safely far past the limit, and they require NUL bytes to be reported where they stand. error_of
 * turns success into an empty string, so each case compares a single value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/json_reader.h"
#include "util/utf8.h"

namespace tolvex {
namespace {

using nlohmann::json;

// Puts levels opening brackets, the inner text, then levels closing brackets: nested(2, "x") gives
// "[[x]]", so depth is levels plus whatever inner adds.
std::string nested(size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// The reader's error, or an empty text when it accepted the input.
std::string error_of(std::string_view text) {
  json value;
  return read_json(text, value).value_or("");
}

TEST(ReadJson, AcceptsOneValueWithTrailingBlanks) {
  json v;
  auto error = read_json(" \t\r\n{\"a\": [1, 2.5, \"x\", null, true]} \t\r\n", v);
  // The streamed *error only runs when the assertion fails, that is when error holds a message.
  ASSERT_FALSE(error) << *error;
  EXPECT_EQ(v["a"].size(), 5u);
}

TEST(ReadJson, NumbersAndDuplicateKeys) {
  json v;
  // u is the largest uint64 and i the smallest int64, so both stay integers; one past either end
  // (big, small) comes back as a float rather than an error. For the repeated key k, the later
  // value replaces the earlier one.
  auto error = read_json(
      R"({"u": 18446744073709551615, "i": -9223372036854775808, "big": 18446744073709551616,)"
      R"( "small": -9223372036854775809, "f": 1e3, "z": -0, "k": 1, "k": {"x": 2}})",
      v);
  ASSERT_FALSE(error) << *error;
  EXPECT_TRUE(v["u"].is_number_unsigned());
  EXPECT_TRUE(v["i"].is_number_integer());
  EXPECT_TRUE(v["big"].is_number_float());
  EXPECT_TRUE(v["small"].is_number_float());
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_TRUE(v["z"].is_number_integer());
  EXPECT_EQ(v["k"], json({{"x", 2}}));
}

TEST(ReadJson, NestingLimit) {
  // Exactly kMaxJsonDepth levels pass, whether every level is an array or the innermost one is an
  // object.
  EXPECT_EQ(error_of(nested(kMaxJsonDepth)), "");
  EXPECT_EQ(error_of(nested(kMaxJsonDepth - 1, "{\"a\": 1}")), "");

  std::string too_deep = error_of(nested(kMaxJsonDepth + 1));
  EXPECT_TRUE(too_deep.ends_with(" at line 1 column 128")) << too_deep;

  // Strings holding brackets do not count as levels.
  std::string with_strings = error_of("[\"[[[\",\n" + nested(kMaxJsonDepth) + "]");
  EXPECT_TRUE(with_strings.ends_with(" at line 2 column 127")) << with_strings;

  // Far beyond the limit: refused without exhausting the stack.
  EXPECT_NE(error_of(std::string(1'000'000, '[')), "");
  EXPECT_NE(error_of(std::string(500'000, '{')), "");
}

// One input that must fail, the name shown when it doesn't, and the suffix its error must end
// with.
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
    std::string error = error_of(c.text);
    ASSERT_NE(error, "") << c.name;
    EXPECT_TRUE(error.ends_with(c.ending)) << c.name << ": " << error;
    // The description comes first; the library's own position prefix is gone.
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
    // find equals rfind only when " at line " appears once, since ends_with above already requires
    // at least one.
    EXPECT_EQ(error.find(" at line "), error.rfind(" at line ")) << error;
  }
}

// The library would take a NUL outside a string for the end of the text.
TEST(ReadJson, NulByteIsAFaultAtItsPlace) {
  using namespace std::string_literals;
  // The NUL's own column is reported, for example column 19 right after the 18-character object.
  // NULs inside a literal or a string get the reader's ordinary error, so for those only the
  // location is checked.
  const ErrorCase cases[] = {
      {"after the value", "{\"max_devices\": 1}\0 garbage {{{"s,
       "unexpected NUL byte at line 1 column 19"},
      {"after trailing blanks", "{}\n \0"s, "unexpected NUL byte at line 2 column 2"},
      {"first byte", "\0{}"s, "unexpected NUL byte at line 1 column 1"},
      {"inside an object", "{\"a\":\n 1\0}"s, "unexpected NUL byte at line 2 column 3"},
      {"inside a literal", "[tru\0e]"s, " at line 1 column 5"},
      {"inside a string", "[\"\xC3\xA9\0\"]"s, " at line 1 column 4"},
  };
  for (const auto& c : cases) {
    std::string error = error_of(c.text);
    EXPECT_TRUE(error.ends_with(c.ending)) << c.name << ": " << error;
    // The message must not copy the NUL byte into itself.
    EXPECT_EQ(error.find('\0'), std::string::npos) << c.name;
  }
  // A raw NUL inside a string is reported as a control character, like the tab above.
  EXPECT_NE(error_of("[\"a\0b\"]"s).find("control character"), std::string::npos);

  json v;
  // The escaped form is accepted and yields a real NUL in the value; the expected "x\0y"s keeps
  // all three characters.
  ASSERT_EQ(read_json(R"({"a": "x\u0000y"})", v), std::nullopt);
  EXPECT_EQ(v["a"], "x\0y"s);
}

TEST(ReadJson, ErrorTextIsUtf8EvenWhenTheFaultSplitsACharacter) {
  // The fault falls on the two bytes of é after "tr"; whatever the message quotes of the input
  // must not leave half of that character in it.
  std::string error = error_of("[tr\xC3\xA9]");
  ASSERT_NE(error, "");
  EXPECT_TRUE(is_valid_utf8(error)) << error;
}

}  // namespace
}  // namespace tolvex
