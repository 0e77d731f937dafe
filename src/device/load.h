#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <vector>

#include "config/config.h"
#include "device/device.h"

namespace tolvex {

// The devices as a fresh snapshot has them, read on a connection of its own
// with fresh bookkeeping. Fails only when the bus cannot be reached (the
// bus library's text); a failed snapshot reads as no devices.
asio::awaitable<std::expected<std::vector<Device>, std::string>> load_devices(const Config& config);

}  // namespace tolvex
