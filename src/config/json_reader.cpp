#include "config/json_reader.h"

#include <limits>
#include <utility>
#include <vector>

#include "config/json_strings.h"
#include "util/utf8.h"

namespace tolvex {
namespace {

using nlohmann::json;

// Builds the document like nlohmann's own DOM parser, but refuses to open a
// container past kMaxJsonDepth: the library has no limit, and a deep value
// would cost us memory and a recursive destructor later.
class BoundedDomBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(size_t) { return open(json::value_t::object); }
  bool start_array(size_t) { return open(json::value_t::array); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(size_t position, const std::string&, const json::exception& e) {
    error_position_ = position;
    error_text_ = e.what();
    return false;
  }

  json& root() { return root_; }
  bool too_deep() const { return too_deep_; }
  size_t error_position() const { return error_position_; }
  const std::string& error_text() const { return error_text_; }

 private:
  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // operator= on an existing slot: the last of repeated keys wins.
    json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json::value_t type) {
    if (stack_.size() >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(place(json(type)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  json root_;
  std::vector<json*> stack_;
  std::string key_;
  bool too_deep_ = false;
  size_t error_position_ = 0;
  std::string error_text_;
};

// The library's text reads "[json.exception.parse_error.101] parse error at
// line 1, column 9: <what>"; its position is in the middle, ours goes last.
std::string describe(const std::string& what) {
  std::string_view text = what;
  if (text.starts_with('[')) {
    size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  if (text.starts_with("parse error")) {
    size_t colon = text.find(": ");
    if (colon != std::string_view::npos) text.remove_prefix(colon + 2);
  }
  // The library quotes the bytes it read last, which may end inside a
  // multi-byte character.
  return repair_utf8(text);
}

// Offset of the opening bracket that reaches level kMaxJsonDepth + 1. Only
// called after the parser accepted everything before it, so a plain scan
// that skips strings counts the same levels as the parser did.
size_t too_deep_offset(std::string_view text) {
  size_t depth = 0;
  JsonStringScanner strings;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (strings.in_string(c)) continue;
    if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return text.size();
}

// Whether the byte at `offset` lies within a string, for a text that the
// parser accepted up to there.
bool inside_string(std::string_view text, size_t offset) {
  JsonStringScanner strings;
  bool inside = false;
  for (size_t i = 0; i <= offset && i < text.size(); ++i) inside = strings.in_string(text[i]);
  return inside;
}

// " at line L column C" for the character at `offset`; the end of the text
// counts as one column past its last character.
std::string location(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = 1;
  for (size_t i = line_start; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::optional<int32_t> low_32_bits(const json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    // nlohmann keeps large non-negative integers unsigned; above the signed
    // range they are refused like any other out-of-range number.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
  }
  if (value.is_number_integer()) {
    return static_cast<int32_t>(static_cast<uint32_t>(value.get<int64_t>()));
  }
  return std::nullopt;
}

std::optional<std::string> read_json(std::string_view text, json& value) {
  // The library skips a leading byte-order mark, which would accept a text
  // that is not exactly one value.
  if (text.starts_with("\xEF\xBB\xBF")) return "unexpected byte-order mark" + location(text, 0);
  // The library takes a NUL byte outside a string for the end of the text:
  // whatever follows it would go unread, and a value before it would pass.
  const size_t nul = text.find('\0');
  BoundedDomBuilder builder;
  bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (ok && nul == std::string_view::npos) {
    value = std::move(builder.root());
    return std::nullopt;
  }
  // A NUL inside a string fails as a control character before any other NUL
  // is met, so an accepted parse stopped at the first one.
  if (ok) return "unexpected NUL byte" + location(text, nul);
  if (builder.too_deep()) {
    return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels" +
           location(text, too_deep_offset(text));
  }
  // The library's position is 1-based and names the last character it read.
  size_t position = builder.error_position();
  size_t offset = position > 0 ? position - 1 : 0;
  if (offset == nul && !inside_string(text, nul))
    return "unexpected NUL byte" + location(text, nul);
  return describe(builder.error_text()) + location(text, offset);
}

}  // namespace tolvex
