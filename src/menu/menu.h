#pragma once
#include <asio/awaitable.hpp>
#include <vector>

#include "config/config.h"
#include "device/device.h"

namespace tolvex {

asio::awaitable<int> choose_and_open_device(const Config& config, const std::vector<Device>& devices);
asio::awaitable<int> run_action_menu(const Config& config, const std::vector<Device>& devices);

}  // namespace tolvex
