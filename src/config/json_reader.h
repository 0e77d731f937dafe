#pragma once
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tolvex {

// Containers nest at most this deep; the outermost one is level 1.
inline constexpr size_t kMaxJsonDepth = 127;

// Reads exactly one JSON value; only space, tab, LF and CR may follow it. A
// failure's text ends with " at line L column C", counted in `text` (lines
// and columns from 1, columns in characters).
std::expected<nlohmann::json, std::string> read_json(std::string_view text);

}  // namespace tolvex
