/*
 * Declares one awaitable UDisks2 action per device operation (mount, unmount, eject, power off,
 * lock). Each takes a client and a Device and reports success or error text through CallResult.
 */
#pragma once
#include <asio/awaitable.hpp>

#include "device/device.h"
#include "udisks/client.h"

namespace tolvex {

asio::awaitable<CallResult> mount_filesystem(UdisksClient& client, const Device& device);
asio::awaitable<CallResult> unmount_filesystem(UdisksClient& client, const Device& device);
asio::awaitable<CallResult> eject_drive(UdisksClient& client, const Device& device);
asio::awaitable<CallResult> power_off_drive(UdisksClient& client, const Device& device);
asio::awaitable<CallResult> lock_volume(UdisksClient& client, const Device& device);

}  // namespace tolvex
