#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "device/device.h"

namespace tolvex {

// One Waybar line and the values it was made of.
struct RenderOutput {
  std::string json_line;  // compact JSON object, no line end
  std::string text;
  std::string tooltip;  // empty for an empty device list
  std::string alt;
};

// Pure: the devices are shown in the order given.
RenderOutput render_bar_output(const Config& config, const std::vector<Device>& devices);

// Renders and writes one line to standard output. When the line cannot be
// written (the bar went away), the process ends at once with status 0.
void emit_bar_line(const Config& config, const std::vector<Device>& devices);

// One device's tooltip line from `config.tooltip_format`; the device's own
// texts are escaped for Pango markup, the template is taken as written.
std::string format_tooltip_line(const Config& config, const Device& device);

// "Encrypted · Locked", "Encrypted", "Read-only", combinations, or empty.
std::string tooltip_state_text(const Device& device);

// Replaces every occurrence in place, never re-scanning an inserted value.
void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view value);

// "999 B", "1.0 KB", ... "18446.7 PB" (decimal units, one digit rounded as printf's "%.1f").
std::string format_size(uint64_t bytes);

// "locked", "mounted" or "available".
std::string_view state_word(const Device& device);

}  // namespace tolvex
