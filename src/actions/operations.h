#pragma once
// The operations behind run_action, one per DeviceAction. Each opens and
// releases its own bus client; none retries or undoes what it did.
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "actions/action.h"
#include "config/config.h"
#include "device/device.h"

namespace tolvex {

using ActionResult = std::expected<void, std::string>;

asio::awaitable<ActionResult> mount_device(const Device& device);
asio::awaitable<ActionResult> unmount_device(const Device& device);
asio::awaitable<ActionResult> eject_device(const Device& device);
asio::awaitable<ActionResult> power_off_device(const Device& device);
asio::awaitable<ActionResult> lock_device(const Device& device);
asio::awaitable<ActionResult> unlock_device(const Config& config, const Device& device);
asio::awaitable<ActionResult> open_in_file_manager(const Config& config, const Device& device);
asio::awaitable<ActionResult> copy_mount_path(const Config& config, const Device& device);

// The mount point, mounting the device first when it has none.
asio::awaitable<std::expected<std::string, std::string>> ensure_mounted(const Config& config,
                                                                        const Device& device);
// The device's mount point as a freshly read device list has it.
asio::awaitable<std::optional<std::string>> resolve_mount_point(const Config& config,
                                                                const Device& device);

}  // namespace tolvex
