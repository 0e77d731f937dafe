#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "device/device.h"

namespace tolvex {

// Loads the popup module (GTK) from the program's own install location and
// runs the popup on the calling (main) thread. Returns the exit status.
int open_popup_menu(const Config& config, const std::vector<Device>& devices,
                    const std::string& config_path, std::pair<int32_t, int32_t> position);

}  // namespace tolvex
