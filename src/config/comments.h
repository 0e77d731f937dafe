#pragma once
#include <string>
#include <string_view>

namespace tolvex {

// The text without its // and /* */ comments; strings are left as they are.
std::string strip_json_comments(std::string_view text);

}  // namespace tolvex
