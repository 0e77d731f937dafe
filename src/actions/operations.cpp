/*
 * Implements each DeviceAction. Bus actions go through call_on_own_connection, which opens a
 * UdisksClient on the system bus for a single action. Unlock and Open start detached shell
 * commands, and CopyPath runs a clipboard tool. Open and CopyPath first need a mount point, which
 * ensure_mounted takes from the Device or obtains by mounting and then re-reading the device list.
 */
#include "actions/operations.h"

#include "actions/action.h"
#include "actions/clipboard.h"
#include "actions/device_calls.h"
#include "device/load.h"
#include "process/process.h"
#include "udisks/client.h"

// The operations are coroutines, which are slow to compile: they share this
// file. Each bus operation owns its client: the connection closes when it
// returns, on every path.
namespace tolvex {
namespace {

using DeviceCall = asio::awaitable<CallResult> (*)(UdisksClient&, const Device&);

// The client is a local, so it is destroyed when the coroutine ends, whichever co_return is taken.
// A connect failure reports the client's last_error.
asio::awaitable<ActionResult> call_on_own_connection(const Device& device, DeviceCall call) {
  UdisksClient client;
  if (!co_await connect_system_bus(client)) co_return std::unexpected(client.last_error);
  co_return co_await call(client, device);
}

asio::awaitable<CallResult> unmount_then_eject(UdisksClient& client, const Device& device) {
  // The unmount runs only for a mounted device. A failed unmount returns its own error, and the
  // eject is never attempted.
  if (device.mounted) {
    CallResult unmounted = co_await unmount_filesystem(client, device);
    if (!unmounted) co_return unmounted;
  }
  co_return co_await eject_drive(client, device);
}

}  // namespace

asio::awaitable<ActionResult> mount_device(const Device& device) {
  // Because the locked check lives here, ensure_mounted on a locked device fails with this text
  // before any bus connection is made.
  if (device.locked) co_return std::unexpected("device is locked; unlock it first");
  co_return co_await call_on_own_connection(device, mount_filesystem);
}

asio::awaitable<ActionResult> unmount_device(const Device& device) {
  co_return co_await call_on_own_connection(device, unmount_filesystem);
}

// The unmount and the eject share one connection.
asio::awaitable<ActionResult> eject_device(const Device& device) {
  co_return co_await call_on_own_connection(device, unmount_then_eject);
}

asio::awaitable<ActionResult> power_off_device(const Device& device) {
  co_return co_await call_on_own_connection(device, power_off_drive);
}

asio::awaitable<ActionResult> lock_device(const Device& device) {
  co_return co_await call_on_own_connection(device, lock_volume);
}

asio::awaitable<ActionResult> unlock_device(const Config& config, const Device& device) {
  // The passphrase is typed in the terminal; its outcome is not ours to wait for.
  if (spawn_detached(unlock_command_line(config, device)) < 0)
    co_return std::unexpected("failed to launch unlock terminal");
  co_return ActionResult{};
}

asio::awaitable<ActionResult> open_in_file_manager(const Config& config, const Device& device) {
  auto path = co_await ensure_mounted(config, device);
  if (!path) co_return std::unexpected(path.error());
  if (spawn_detached(file_manager_command_line(config, *path)) < 0)
    co_return std::unexpected("failed to launch " + config.file_manager_command);
  co_return ActionResult{};
}

asio::awaitable<ActionResult> copy_mount_path(const Config& config, const Device& device) {
  auto path = co_await ensure_mounted(config, device);
  if (!path) co_return std::unexpected(path.error());
  auto clipboard = Clipboard::open();
  if (!clipboard) co_return std::unexpected("clipboard unavailable: " + clipboard.error());
  // Uses the default timeout of Clipboard::kToolTimeout (5000 ms).
  auto set = clipboard->set_text(*path);
  if (!set) co_return std::unexpected("failed to set clipboard: " + set.error());
  co_return ActionResult{};
}

asio::awaitable<std::expected<std::string, std::string>> ensure_mounted(const Config& config,
                                                                        const Device& device) {
  // A known mount point is used without any bus call or mount.
  if (!device.mount_point.empty()) co_return device.mount_point;
  ActionResult mounted = co_await mount_device(device);
  if (!mounted) co_return std::unexpected(mounted.error());
  // A device we mounted stays mounted even when the lookup fails.
  auto path = co_await resolve_mount_point(config, device);
  if (!path) co_return std::unexpected("device mounted but mount point could not be resolved");
  co_return *path;
}

asio::awaitable<std::optional<std::string>> resolve_mount_point(const Config& config,
                                                                const Device& device) {
  // The list is loaded again because the Device passed in was read before the mount and holds no
  // mount point.
  auto devices = co_await load_devices(config);
  if (!devices) co_return std::nullopt;
  for (const Device& listed : *devices) {
    if (listed.object_path != device.object_path) continue;
    // Object paths are matched exactly, and the first match ends the search: one listed without a
    // mount point yields nullopt instead of a later entry being checked.
    if (listed.mount_point.empty()) break;
    co_return listed.mount_point;
  }
  co_return std::nullopt;
}

}  // namespace tolvex
