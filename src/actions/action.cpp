/*
 * Turns a DeviceAction into work. action_from_word maps a command word to an action, and
 * action_applies checks that action against the device's current state. run_action then dispatches
 * through perform to the matching operation and folds the result into an exit code. The two
 * command-line builders pass only the device-specific argument through shell_quote and leave the
 * configured prefix as written.
 */
#include "actions/action.h"

#include <array>
#include <utility>

#include "actions/operations.h"
#include "process/process.h"

namespace tolvex {
namespace {

asio::awaitable<ActionResult> perform(const Config& config, const Device& device,
                                      DeviceAction action) {
  // Every enumerator returns from its own case, so the final co_return is reached only for a value
  // outside the enum, such as one cast from a raw uint8_t.
  switch (action) {
    case DeviceAction::Mount:
      co_return co_await mount_device(device);
    case DeviceAction::Unmount:
      co_return co_await unmount_device(device);
    case DeviceAction::Eject:
      co_return co_await eject_device(device);
    case DeviceAction::PowerOff:
      co_return co_await power_off_device(device);
    case DeviceAction::Lock:
      co_return co_await lock_device(device);
    case DeviceAction::Unlock:
      co_return co_await unlock_device(config, device);
    case DeviceAction::Open:
      co_return co_await open_in_file_manager(config, device);
    case DeviceAction::CopyPath:
      co_return co_await copy_mount_path(config, device);
  }
  co_return std::unexpected("unknown action");
}

}  // namespace

asio::awaitable<int> run_action(const Config& config, const Device& device, DeviceAction action) {
  // Checked before any bus or process work, so Mount on an already mounted device returns 2
  // without connecting anywhere.
  if (!action_applies(device, action)) co_return 2;
  ActionResult result = co_await perform(config, device, action);
  if (result) co_return 0;
  report_failure(result.error(), result.error());
  co_return 1;
}

std::optional<DeviceAction> action_from_word(std::string_view word) {
  // A linear scan over eight entries with exact, case-sensitive matching: "Mount" or "power-off"
  // yields nullopt.
  static constexpr std::array<std::pair<std::string_view, DeviceAction>, 8> kWords{{
      {"mount", DeviceAction::Mount},
      {"unmount", DeviceAction::Unmount},
      {"eject", DeviceAction::Eject},
      {"poweroff", DeviceAction::PowerOff},
      {"lock", DeviceAction::Lock},
      {"unlock", DeviceAction::Unlock},
      {"open", DeviceAction::Open},
      {"copy", DeviceAction::CopyPath},
  }};
  for (const auto& [text, action] : kWords) {
    if (text == word) return action;
  }
  return std::nullopt;
}

bool action_applies(const Device& device, DeviceAction action) {
  switch (action) {
    case DeviceAction::Mount:
      return !device.mounted;
    case DeviceAction::Unmount:
      return device.mounted;
    case DeviceAction::Eject:
      return device.ejectable;
    case DeviceAction::PowerOff:
      return device.can_power_off;
    case DeviceAction::Lock:
      // Lock needs a device that is both encrypted and currently unlocked, while Unlock looks only
      // at the locked flag.
      return device.encrypted && !device.locked;
    case DeviceAction::Unlock:
      return device.locked;
    case DeviceAction::Open:
    // Open and CopyPath apply in every state because both mount the device first when it has no
    // mount point.
    case DeviceAction::CopyPath:
      return true;
  }
  return false;
}

// With the default prefix "kitty -e", the result is "kitty -e udisksctl unlock --block-device "
// followed by the quoted block device.
std::string unlock_command_line(const Config& config, const Device& device) {
  // The configured prefix is the user's own shell fragment: not quoted.
  return config.unlock_command + " udisksctl unlock --block-device " +
         shell_quote(device.block_device);
}

std::string file_manager_command_line(const Config& config, const std::string& mount_path) {
  return config.file_manager_command + " " + shell_quote(mount_path);
}

}  // namespace tolvex
