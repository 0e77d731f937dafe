#pragma once
// The boundary between the program and its run-time loaded popup module.
// Both sides are built from this tree with one compiler, so C++ records may
// cross it; the version guards against a stale module from another build.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "device/device.h"
#include "device/device_action.h"
#include "gui/popup_channel.h"

namespace tolvex {

// The runtime as the module sees it: two ways to start a task on the
// program's worker threads. Each returns at once; the task sends exactly one
// message on `sender` when it ends.
struct PopupRuntime {
  std::function<void(PopupSender sender, Config config, Device device, DeviceAction action)>
      start_action;
  std::function<void(PopupSender sender, Config config)> start_refresh;
};

inline constexpr uint32_t kPopupModuleVersion = 2;

struct PopupModuleArgs {
  uint32_t version = kPopupModuleVersion;
  uint32_t size = sizeof(PopupModuleArgs);
  const Config* config = nullptr;
  const std::vector<Device>* devices = nullptr;
  const std::string* config_path = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  PopupRuntime runtime{};
};

}  // namespace tolvex

#define TOLVEX_POPUP_ENTRY "tolvex_popup_run"
extern "C" {
// Runs the popup on the calling thread until it closes; the exit status.
using TolvexPopupEntry = int (*)(const tolvex::PopupModuleArgs* args);
}
