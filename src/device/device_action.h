#pragma once
#include <cstdint>
#include <string_view>

namespace tolvex {

// The actions and how the menus name them; apart from the actions module
// so that code without Asio (the popup module) can use them.
enum class DeviceAction : uint8_t { Mount, Unmount, Eject, PowerOff, Lock, Unlock, Open, CopyPath };

// The label of an action in the launcher's entries and the popup's rows.
constexpr std::string_view action_label(DeviceAction action) {
  switch (action) {
    case DeviceAction::Mount:
      return "Mount";
    case DeviceAction::Unmount:
      return "Unmount";
    case DeviceAction::Eject:
      return "Eject";
    case DeviceAction::PowerOff:
      return "Power Off";
    case DeviceAction::Lock:
      return "Lock";
    case DeviceAction::Unlock:
      return "Unlock";
    case DeviceAction::Open:
      return "Open";
    case DeviceAction::CopyPath:
      return "Copy path";
  }
  return "";
}

}  // namespace tolvex
