#include "renderer/tooltip.h"

#include <string>

#include "process/process.h"
#include "renderer/text.h"

namespace tolvex {
namespace {

constexpr std::string_view kMiddleDot = " \xC2\xB7 ";

// Waybar reads the tooltip as Pango markup: a bare "&" or "<" in a label or
// a path makes it drop the whole tooltip. Quotes need nothing outside attributes.
std::string markup_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

const std::string& device_icon(const IconSet& icons, const Device& device) {
  if (device.locked) return icons.encrypted;
  if (device.read_only) return icons.read_only;
  if (device.mounted) return icons.mounted;
  return icons.unmounted;
}

}  // namespace

std::string tooltip_state_text(const Device& device) {
  std::string state;
  if (device.encrypted) state = device.locked ? "Encrypted \xC2\xB7 Locked" : "Encrypted";
  if (device.read_only) {
    if (!state.empty()) state += kMiddleDot;
    state += "Read-only";
  }
  return state;
}

std::string format_tooltip_line(const Config& config, const Device& device) {
  std::string text = config.tooltip_format;
  // Order matters: a value may carry a later placeholder, which is then
  // expanded too (a device named "{mount}" shows its mount point).
  replace_placeholder(text, "{icon}", device_icon(config.icons, device));
  replace_placeholder(text, "{name}", markup_escape(device.name));
  replace_placeholder(text, "{capacity}", format_size(device.capacity));
  replace_placeholder(text, "{used}", format_size(device.used));
  replace_placeholder(text, "{free}", format_size(device.free));
  replace_placeholder(text, "{fs}", markup_escape(device.fs_type));
  replace_placeholder(text, "{block}", markup_escape(device.block_device));
  replace_placeholder(text, "{mount}", markup_escape(device.mount_point));
  replace_placeholder(text, "{vendor}", markup_escape(device.vendor));
  replace_placeholder(text, "{model}", markup_escape(device.model));
  replace_placeholder(text, "{state}", tooltip_state_text(device));

  // Only whole lines that come out blank disappear.
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view piece = trim_blanks(std::string_view(text).substr(start, end - start));
    if (!piece.empty()) {
      if (!line.empty()) line += kMiddleDot;
      line += piece;
    }
    start = end + 1;
  }
  return line;
}

}  // namespace tolvex
