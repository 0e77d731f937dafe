#pragma once
#include <string>

#include "config/config.h"
#include "device/device.h"

namespace tolvex {

// One device's tooltip line from `config.tooltip_format`; the device's own
// texts are escaped for Pango markup, the template is taken as written.
std::string format_tooltip_line(const Config& config, const Device& device);

// "Encrypted · Locked", "Encrypted", "Read-only", combinations, or empty.
std::string tooltip_state_text(const Device& device);

}  // namespace tolvex
