#include "config/comments.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

struct StripCase {
  const char* name;
  std::string_view in;
  std::string_view out;
};

TEST(StripJsonComments, Table) {
  // A line comment stops before its line feed, and a block comment vanishes with no blank left in
  // its place. An unclosed block comment drops everything from its opening on.
  const StripCase cases[] = {
      {"no comments", R"({"a": 1})", R"({"a": 1})"},
      {"line comment keeps its line feed", "{\"a\": 3} // three\n", "{\"a\": 3} \n"},
      {"line comment at the end", "1 // x", "1 "},
      {"block comment", "{/* c */\"a\": 1}", "{\"a\": 1}"},
      {"block comment joins digits", "1/* */2", "12"},
      {"block comment over lines", "1/*\n\n*/\n2", "1\n2"},
      {"empty block comment", "1/**/2", "12"},
      {"opening star is not a closing one", "1/*/ 2 */3", "13"},
      {"star slash right after the star", "1/**/", "1"},
      {"open block comment drops the rest", "{\"a\": 1 /* never closed\n}", "{\"a\": 1 "},
      {"lone slash", "1 / 2", "1 / 2"},
      {"slash as the last byte", "1/", "1/"},
      {"slashes inside a string", R"({"u": "http://x/*y*/"})", R"({"u": "http://x/*y*/"})"},
      {"escaped quote keeps the string open", R"({"a": "x\" // no"} // yes)",
       R"({"a": "x\" // no"} )"},
      {"escaped backslash ends before the quote", R"(["a\\"] // c)", R"(["a\\"] )"},
      {"comment markers between strings", "\"a\"//x\n\"b\"", "\"a\"\n\"b\""},
      {"multi-byte characters stay whole", "\"\xC3\xA9\" /* \xE2\x80\xA2 */ \xF0\x9F\x98\x80",
       "\"\xC3\xA9\"  \xF0\x9F\x98\x80"},
      {"only comments", "// a\n/* b */", "\n"},
      {"unterminated string copies the rest", "\"abc // d", "\"abc // d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_json_comments(c.in), c.out) << c.name;
  }
}

}  // namespace
}  // namespace tolvex
