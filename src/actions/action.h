#pragma once
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "device/device.h"
#include "device/device_action.h"

namespace tolvex {

std::optional<DeviceAction> action_from_word(std::string_view word);

// Whether `action` fits the device's current state; run_action does nothing otherwise.
bool action_applies(const Device& device, DeviceAction action);

// The shell lines the unlock terminal and the file manager are started with.
std::string unlock_command_line(const Config& config, const Device& device);
std::string file_manager_command_line(const Config& config, const std::string& mount_path);

// 0 done, 1 failed (notified and reported on stderr), 2 not applicable.
asio::awaitable<int> run_action(const Config& config, const Device& device, DeviceAction action);

}  // namespace tolvex
