#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "device/device.h"
#include "runtime/runtime.h"

namespace tolvex {

// Loads the popup module (GTK) from the program's own install location and
// runs the popup on the calling (main) thread, its tasks on the runtime's
// worker pool. Returns the exit status.
int open_popup_menu(Runtime& runtime, const Config& config, const std::vector<Device>& devices,
                    const std::string& config_path, std::pair<int32_t, int32_t> position);

}  // namespace tolvex
