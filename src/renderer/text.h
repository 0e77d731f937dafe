#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "device/device.h"

namespace tolvex {

// Replaces every occurrence in place, never re-scanning an inserted value.
void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value);

// "999 B", "1.0 KB", ... "18446.7 PB" (decimal units, one digit rounded as printf's "%.1f").
std::string format_size(uint64_t bytes);

// "locked", "mounted" or "available".
std::string_view state_word(const Device& device);

}  // namespace tolvex
