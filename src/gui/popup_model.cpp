/*
 * Pure arithmetic and text for the popup, with no shared state between calls.
 * compute_menu_placement turns the pointer's screen position into monitor-relative menu and
 * submenu positions, doing its sums in 64 bits and narrowing at the end. compute_submenu_y later
 * uses the menu_y and monitor_height it produced. submenu_actions picks a device's actions from
 * its flags, and find_row_at hit-tests rows through press_inside.
 */
#include "gui/popup_model.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "config/json_reader.h"
#include "renderer/text.h"

namespace tolvex {
namespace {

// Wider than the results, so extreme monitor origins or positions clamp
// instead of wrapping; every result is clamped back into the monitor.
int32_t narrow(int64_t value) {
  // Saturates rather than truncates: 3000000000 becomes 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The low bound wins only when it is above the high bound, but every caller raises high to at
// least 4 with std::max, so high >= low.
int64_t clamp_low_high(int64_t value, int64_t low, int64_t high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

}  // namespace

// Without a monitor, only submenu_x is recomputed from the defaults: 4 + 284 + 144 = 432 <= 1916,
// so it stays 288.
MenuPlacement compute_menu_placement(std::optional<MonitorGeometry> monitor,
                                     std::pair<int32_t, int32_t> position, size_t device_count) {
  MenuPlacement placement;
  if (monitor) {
    const int64_t mx = monitor->x, my = monitor->y, mw = monitor->width, mh = monitor->height;
    // Capping n at 2^24 keeps 32 * n far from any overflow.
    const int64_t n = static_cast<int64_t>(std::min<size_t>(device_count, 1u << 24));
    // 32 px per device plus 96, never under 128: 3 devices give 192, and 0 devices give 128.
    const int64_t expected_height = std::max<int64_t>(32 * n + 96, 128);
    // The menu starts at the pointer's x, at least 4 px from the left and with room for 288 px on
    // the right. On a 1920-wide monitor at x 1920 with the pointer at 3800, 1880 clamps to 1632.
    placement.menu_x =
        narrow(clamp_low_high(position.first - mx, 4, std::max<int64_t>(mw - 288, 4)));
    // The menu starts 12 px below the pointer. With mh 1080 and 3 devices the highest allowed top
    // is 1080 - 192 - 4 = 884, so a pointer at y 1000 (1012) gives 884.
    placement.menu_y = narrow(clamp_low_high(position.second - my + 12, 4,
                                             std::max<int64_t>(mh - expected_height - 4, 4)));
    placement.right_limit = narrow(mw - 4);
    placement.monitor_x = monitor->x;
    placement.monitor_y = monitor->y;
    placement.has_monitor = true;
    placement.monitor_height = monitor->height;
  }
  const int64_t menu_x = placement.menu_x;
  // The submenu goes right of the menu when both widths fit. Otherwise it goes to the left, not
  // under x 4. With menu_x 1632 and right_limit 1916, 1632 + 428 > 1916, so it becomes 1488.
  placement.submenu_x = menu_x + kMenuWidth + kSubmenuWidth <= placement.right_limit
                            ? narrow(menu_x + kMenuWidth)
                            : narrow(std::max<int64_t>(menu_x - kSubmenuWidth, 4));
  return placement;
}

// With menu_y 884, height 1080 and 3 action rows, lowest is 1080 - 4 - 87 = 989. Row 2 gives 942,
// and row 5 (1029) gives 989.
int32_t compute_submenu_y(int32_t menu_y, std::optional<int32_t> monitor_height, size_t index,
                          size_t action_rows) {
  // A row index or count past any real menu only needs to stay clear of
  // overflow: the result is clamped into the monitor or narrowed anyway.
  const auto rows = [](size_t n) { return static_cast<int64_t>(std::min<size_t>(n, 1u << 24)); };
  const int64_t level = menu_y + kRowHeight * rows(index);
  if (!monitor_height) return narrow(level);
  const int64_t lowest = std::max<int64_t>(*monitor_height - 4 - kRowHeight * rows(action_rows), 4);
  return narrow(std::min(level, lowest));
}

std::string device_row_text(const Device& device) {
  static constexpr std::string_view kDot = " \xC2\xB7 ";
  std::string text = device.name;
  if (device.capacity != 0) {
    text += kDot;
    text += format_size(device.capacity);
  }
  text += kDot;
  text += state_word(device);
  return text;
}

// A mounted, unlocked, encrypted, ejectable device gets Open, Unmount, Lock, Eject, CopyPath. An
// unmounted locked one gets only Unlock plus any Eject or PowerOff. Lock needs mounted, unlocked
// and encrypted, and CopyPath needs mounted.
std::vector<DeviceAction> submenu_actions(const Device& device) {
  using A = DeviceAction;
  std::vector<A> actions;
  const bool locked = device.locked;
  if (!device.mounted) {
    if (locked) {
      actions = {A::Unlock};
    } else {
      actions = {A::Open, A::Mount};
    }
  } else if (locked) {
    actions = {A::Unmount, A::Unlock};
  } else {
    actions = {A::Open, A::Unmount};
    if (device.encrypted) actions.push_back(A::Lock);
  }
  if (device.ejectable) actions.push_back(A::Eject);
  if (device.can_power_off) actions.push_back(A::PowerOff);
  if (device.mounted) actions.push_back(A::CopyPath);
  return actions;
}

std::string_view action_tooltip(DeviceAction action) {
  switch (action) {
    case DeviceAction::Mount:
      return "Mount this device";
    case DeviceAction::Unmount:
      return "Unmount this device";
    case DeviceAction::Eject:
      return "Unmount and eject this device";
    case DeviceAction::PowerOff:
      return "Safely power off this drive";
    case DeviceAction::Lock:
      return "Lock this encrypted volume";
    case DeviceAction::Unlock:
      return "Unlock this encrypted volume";
    case DeviceAction::Open:
      return "Open in the configured file manager";
    case DeviceAction::CopyPath:
      return "Copy the mount path";
  }
  // Reached only for a value outside the named enumerators.
  return "";
}

std::optional<std::pair<int32_t, int32_t>> parse_cursor_position(std::string_view json_text) {
  // With exceptions off, malformed text yields a discarded value, which fails the object test
  // below. Keys other than "x" and "y" are ignored.
  nlohmann::json value = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto x = value.find("x");
  auto y = value.find("y");
  if (x == value.end() || y == value.end()) return std::nullopt;
  std::optional<int32_t> px = low_32_bits(*x);
  std::optional<int32_t> py = low_32_bits(*y);
  if (!px || !py) return std::nullopt;
  return std::pair{*px, *py};
}

// The index counts every is_row entry, hidden or untranslated ones too, so it indexes a list of
// rows alone. With [row, hidden row, separator, row holding the point] the result is 2.
std::optional<size_t> find_row_at(const std::vector<RowBounds>& rows, int32_t x, int32_t y) {
  size_t index = 0;
  for (const RowBounds& row : rows) {
    if (!row.is_row) continue;
    if (row.visible && row.translated && press_inside(x, y, row.x, row.y, row.width, row.height)) {
      return index;
    }
    ++index;
  }
  return std::nullopt;
}

// The box is half-open, and the sums are in double, so left + width cannot overflow. With left 10
// and width 20, x 10 is inside and x 30 is not.
bool press_inside(double x, double y, int32_t left, int32_t top, int32_t width, int32_t height) {
  const double l = left, t = top;
  return l <= x && x < l + width && t <= y && y < t + height;
}

}  // namespace tolvex
