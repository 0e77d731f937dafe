#pragma once
#include <asio/awaitable.hpp>
#include <vector>

#include "config/config.h"
#include "device/device.h"
#include "menu/entries.h"
#include "menu/launcher.h"

namespace tolvex {

// `devices`: pick a device, open it in the file manager.
asio::awaitable<int> choose_and_open_device(const Config& config,
                                            const std::vector<Device>& devices);
// `menu` outside gui mode: pick one applicable action of one device and run it.
asio::awaitable<int> run_action_menu(const Config& config, const std::vector<Device>& devices);

}  // namespace tolvex
