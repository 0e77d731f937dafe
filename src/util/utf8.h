#pragma once
#include <string>
#include <string_view>

namespace tolvex {

// Decodes bytes as UTF-8, putting one U+FFFD in place of each maximal
// ill-formed subpart (the Unicode Standard's recommended practice).
std::string repair_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace tolvex
