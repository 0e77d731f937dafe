#include "renderer/text.h"

#include <charconv>

namespace tolvex {

void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value) {
  if (placeholder.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(placeholder, pos)) != std::string::npos) {
    text.replace(pos, placeholder.size(), value);
    pos += value.size();
  }
}

std::string format_size(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1000.0;
  size_t unit = 0;
  // Compared before rounding: 999999 bytes read 1000.0 KB.
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  // Not printf: GTK sets the session's locale in the popup, and "%.1f" would
  // then write a decimal comma. to_chars rounds the same way, in the C locale.
  char buffer[64];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  std::string out(buffer, end.ptr);
  out += ' ';
  out += kUnits[unit];
  return out;
}

std::string_view state_word(const Device& device) {
  if (device.locked) return "locked";
  if (device.mounted) return "mounted";
  return "available";
}

}  // namespace tolvex
