#include "config/comments.h"

#include "config/json_strings.h"

namespace tolvex {

// Works on bytes: every byte that starts or ends a comment or a string is
// ASCII, so a multi-byte character is always copied or dropped whole.
std::string strip_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  JsonStringScanner strings;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (strings.in_string(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      size_t end = text.find('\n', i + 2);
      i = end == std::string_view::npos ? text.size() : end;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      // The closing "*/" may not reuse the opening star: "/*/" stays open.
      size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace tolvex
