#pragma once
#include <asio/awaitable.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "device/device.h"

namespace tolvex {

// Own client and connection, fresh bookkeeping; a failed connect is reported
// on stderr and gives an empty list.
asio::awaitable<std::vector<Device>> load_devices(const Config& config);
// The device the user's word names; an empty word names the first one.
// Nothing for an empty list or a word that matches no device.
std::optional<Device> select_device(const std::vector<Device>& devices, std::string_view spec);
int print_device_list(const std::vector<Device>& devices);

}  // namespace tolvex
