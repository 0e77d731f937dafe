#pragma once
#include <cstdint>
#include <optional>
#include <utility>

namespace tolvex {

// The compositor's pointer position, asked of hyprctl once per poll tick.
// Any failure gives none: that tick then changes no hover mark.
std::optional<std::pair<int32_t, int32_t>> query_cursor_position();

}  // namespace tolvex
