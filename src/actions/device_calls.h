#pragma once
#include <asio/awaitable.hpp>
#include <string>

#include "device/device.h"
#include "udisks/client.h"

namespace tolvex {

// Mount and Unmount go to the unlocked side of an encrypted device.
std::string filesystem_target(const Device& device);

asio::awaitable<CallResult> mount_filesystem(UdisksClient& client, const Device& device);
asio::awaitable<CallResult> unmount_filesystem(UdisksClient& client, const Device& device);
asio::awaitable<CallResult> eject_drive(UdisksClient& client, const Device& device);
asio::awaitable<CallResult> power_off_drive(UdisksClient& client, const Device& device);
asio::awaitable<CallResult> lock_volume(UdisksClient& client, const Device& device);

}  // namespace tolvex
