#pragma once
#include <cstdint>

namespace tolvex {

// Apart from action.h so that code without Asio (the popup module) can name
// the actions.
enum class DeviceAction : uint8_t { Mount, Unmount, Eject, PowerOff, Lock, Unlock, Open, CopyPath };

}  // namespace tolvex
