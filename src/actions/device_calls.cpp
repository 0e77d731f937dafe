/*
 * Wraps the single UDisks method calls the actions need. Each one is a call_udisks_method on the
 * caller's client that names an object path, an interface and a method. Filesystem calls address
 * the cleartext object when one is set, drive calls address the drive path, and Lock addresses the
 * encrypted block object itself.
 */
#include "actions/device_calls.h"

#include "udisks/service.h"

namespace tolvex {

std::string filesystem_target(const Device& device) {
  // For an unlocked encrypted device, cleartext_path is set and wins. For a plain device it is
  // empty, so object_path is used.
  return device.cleartext_path.empty() ? device.object_path : device.cleartext_path;
}

asio::awaitable<CallResult> mount_filesystem(UdisksClient& client, const Device& device) {
  co_return co_await call_udisks_method(client, filesystem_target(device), udisks::kFilesystem,
                                        udisks::kMount, no_interaction_options());
}

asio::awaitable<CallResult> unmount_filesystem(UdisksClient& client, const Device& device) {
  co_return co_await call_udisks_method(client, filesystem_target(device), udisks::kFilesystem,
                                        udisks::kUnmount, no_interaction_options());
}

asio::awaitable<CallResult> eject_drive(UdisksClient& client, const Device& device) {
  // Eject and PowerOff go to drive_path rather than to the block object the device was listed
  // under.
  co_return co_await call_udisks_method(client, device.drive_path, udisks::kDrive, udisks::kEject,
                                        no_interaction_options());
}

asio::awaitable<CallResult> power_off_drive(UdisksClient& client, const Device& device) {
  co_return co_await call_udisks_method(client, device.drive_path, udisks::kDrive,
                                        udisks::kPowerOff, no_interaction_options());
}

asio::awaitable<CallResult> lock_volume(UdisksClient& client, const Device& device) {
  // Lock is the one call here that passes empty_options instead of no_interaction_options.
  co_return co_await call_udisks_method(client, device.object_path, udisks::kEncrypted,
                                        udisks::kLock, empty_options());
}

}  // namespace tolvex
