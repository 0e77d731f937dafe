// Comment removal and the configuration reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "config/comments.h"
#include "config/config.h"
#include "config/config_text.h"
#include "config/json_reader.h"
#include "util/utf8.h"

namespace {

// Aborting turns a broken expectation into a crash that the fuzzing engine records, with the
// failed expectation printed first.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "config_fuzz: %s\n", what);
    std::abort();
  }
}

bool ends_with_location(const std::string& text) {
  size_t at = text.rfind(" at line ");
  if (at == std::string::npos) return false;
  // Nine is the length of " at line ".
  std::string_view rest = std::string_view(text).substr(at + 9);
  size_t digits = rest.find_first_not_of("0123456789");
  // Zero means no digits follow; npos means nothing follows the digits, so there is no column
  // part.
  if (digits == 0 || digits == std::string_view::npos) return false;
  rest.remove_prefix(digits);
  if (!rest.starts_with(" column ")) return false;
  rest.remove_prefix(8);
  return !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string stripped = tolvex::strip_json_comments(text);
  // Removing comments may only drop characters, and on valid UTF-8 it must never cut a multi-byte
  // sequence.
  check(stripped.size() <= text.size(), "stripping made the text longer");
  if (tolvex::is_valid_utf8(text)) {
    check(tolvex::is_valid_utf8(stripped), "stripping broke UTF-8");
  }

  nlohmann::json value;
  auto read_error = tolvex::read_json(stripped, value);
  // Ours is the library's reader with a depth limit: never more lenient.
  bool library_accepts = nlohmann::json::accept(stripped);
  if (!read_error) {
    check(library_accepts, "accepted what the library rejects");
  } else {
    check(ends_with_location(*read_error), "error text without its location");
    check(tolvex::is_valid_utf8(*read_error), "error text is not UTF-8");
  }

  tolvex::Config config;
  auto apply_error = tolvex::apply_config_text(config, text);
  // Applying the raw text must fail exactly as reading the stripped text does, with the same
  // message or with none.
  check(apply_error == read_error, "apply and read disagree");
  return 0;
}
