#pragma once
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "device/device_action.h"
#include "config/config.h"
#include "device/device.h"

namespace tolvex {

std::optional<DeviceAction> action_from_word(std::string_view word);

// 0 done, 1 failed (notified and reported on stderr), 2 not applicable.
asio::awaitable<int> run_action(const Config& config, const Device& device, DeviceAction action);

}  // namespace tolvex
