#pragma once
// The popup's tasks, run on the program's worker threads. They never touch
// GTK: each sends exactly one message back on its sender.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "actions/action.h"
#include "config/config.h"
#include "device/device.h"
#include "gui/popup_channel.h"

namespace tolvex {

// Runs the action (which reports its own failure), then asks the popup to close.
asio::awaitable<void> run_action_task(PopupSender sender, Config config, Device device,
                                      DeviceAction action);
// Reloads the device list with fresh bookkeeping and sends it, empty or not.
asio::awaitable<void> run_refresh_task(PopupSender sender, Config config);

// Start a task detached on a strand of its own over `pool`; return at once.
void spawn_action_task(const asio::any_io_executor& pool, PopupSender sender, Config config,
                       Device device, DeviceAction action);
void spawn_refresh_task(const asio::any_io_executor& pool, PopupSender sender, Config config);

// The same on the runtime's worker pool.
void start_action_task(PopupSender sender, Config config, Device device, DeviceAction action);
void start_refresh_task(PopupSender sender, Config config);

}  // namespace tolvex
