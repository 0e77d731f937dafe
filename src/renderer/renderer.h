#pragma once
#include <string>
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

}  // namespace tolvex
