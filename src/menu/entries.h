#pragma once
// What the launcher menus show and how an answer picks a line; no I/O.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "config/config.h"
#include "device/device.h"

namespace tolvex {

// Every line below goes through this: a line feed, carriage return or tab
// becomes one blank (a line feed would split the line), and the blanks at
// both ends go, since the answer is trimmed before it is compared.
std::string launcher_line(std::string_view text);

// Where two devices would give equal lines, each of their lines carries the
// device's block node after its name, "<name> (<block node>)", so that every
// line leads to its own device.

struct MenuEntry {
  std::string label;  // "<name>  ·  <action label>"
  uint64_t device_index = 0;
  DeviceAction action = DeviceAction::Open;
};

// The entries of every device, in list order, each device's in menu order.
std::vector<MenuEntry> build_menu_entries(const std::vector<Device>& devices);
std::vector<std::string> collect_entry_labels(const std::vector<MenuEntry>& entries);

// "<name>  ·  <fs> · <size> · <state> · <mount point>", optional parts left
// out: a device's line when no other device shares it.
std::string format_device_line(const Device& device);
std::vector<std::string> collect_device_lines(const std::vector<Device>& devices);

// `menu`, then a blank and `menu_flags` when there are any; a shell line.
std::string launcher_command(const Config& config);

// The position of the line equal to the trimmed answer; nothing for an
// empty answer, or one that equals no line or more than one.
std::optional<size_t> match_answer(std::string_view answer, const std::vector<std::string>& lines);

}  // namespace tolvex
