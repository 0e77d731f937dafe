#pragma once
// Pure pieces of the popup: placement arithmetic, row texts, the actions a
// device offers, and the pointer position reply. No GTK, no I/O.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/device.h"
#include "device/device_action.h"

namespace tolvex {

inline constexpr int32_t kMenuWidth = 284;
inline constexpr int32_t kSubmenuWidth = 144;
inline constexpr int32_t kRowHeight = 29;

struct MonitorGeometry {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Positions in the fixed container, which covers the monitor.
struct MenuPlacement {
  int32_t menu_x = 4;
  int32_t menu_y = 32;
  int32_t submenu_x = 288;
  int32_t right_limit = 1916;  // largest x the submenu's right edge may reach
  int32_t monitor_x = 0;
  int32_t monitor_y = 0;
  bool has_monitor = false;
  std::optional<int32_t> monitor_height;  // with a monitor only
};

// `monitor` is the one at `position`, if any; `device_count` sizes the
// expected menu height so the menu stays on screen.
MenuPlacement compute_menu_placement(std::optional<MonitorGeometry> monitor,
                                     std::pair<int32_t, int32_t> position, size_t device_count);

// The submenu's y for device row `index`: level with that row, lifted so
// that its `action_rows` rows end 4 px above the monitor's bottom edge (but
// never above y 4). Without a monitor it stays level with the row.
int32_t compute_submenu_y(int32_t menu_y, std::optional<int32_t> monitor_height, size_t index,
                          size_t action_rows);

// "name · size · state", the size part left out for a capacity of 0.
std::string device_row_text(const Device& device);

// The submenu's actions for a device, in menu order.
std::vector<DeviceAction> submenu_actions(const Device& device);
std::string_view action_tooltip(DeviceAction action);

// The reply of `hyprctl cursorpos -j`: an object whose "x" and "y" are
// integers that fit 64 signed bits; each keeps its low 32 bits.
std::optional<std::pair<int32_t, int32_t>> parse_cursor_position(std::string_view json_text);

// One row of a box as the hover test sees it: its origin in window
// coordinates (when it could be translated) and its allocation.
struct RowBounds {
  bool is_row = true;  // an event box; the separator is not one
  bool visible = true;
  bool translated = true;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Index among the rows (is_row entries only, invisible ones counted) of the
// first visible row containing (x, y), or nothing.
std::optional<size_t> find_row_at(const std::vector<RowBounds>& rows, int32_t x, int32_t y);

// Whether a press at (x, y) lies in a box at (left, top) of the given size.
bool press_inside(double x, double y, int32_t left, int32_t top, int32_t width, int32_t height);

// A row's release starts work only when nothing is in flight; accepting
// marks the popup busy until the task's message is drained.
inline bool accept_task_click(bool& busy) {
  if (busy) return false;
  busy = true;
  return true;
}

}  // namespace tolvex
