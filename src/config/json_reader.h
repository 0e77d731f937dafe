#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tolvex {

// Containers nest at most this deep; the outermost one is level 1.
inline constexpr size_t kMaxJsonDepth = 127;

// Reads exactly one JSON value into `value`; only space, tab, LF and CR may
// follow it. Returns the failure's text, which ends with " at line L column C"
// counted in `text` (from 1; columns in characters). No std::expected here:
// the fuzz build's clang cannot instantiate it with a json inside.
std::optional<std::string> read_json(std::string_view text, nlohmann::json& value);

// Any integer in the signed 64-bit range, kept to its low 32 bits, so 2^32 + 1
// reads as 1; nothing for any other value.
std::optional<int32_t> low_32_bits(const nlohmann::json& value);

}  // namespace tolvex
