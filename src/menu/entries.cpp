#include "menu/entries.h"

#include <array>

#include "process/process.h"
#include "renderer/text.h"

namespace tolvex {
namespace {

constexpr std::string_view kNameSeparator = "  \xC2\xB7  ";
constexpr std::string_view kPartSeparator = " \xC2\xB7 ";

struct EntryKind {
  DeviceAction action;
  bool (*offered)(const Device&);
};

// The order in which a device's entries are listed.
constexpr std::array<EntryKind, 8> kEntryKinds{{
    {DeviceAction::Unmount, [](const Device& d) { return d.mounted; }},
    {DeviceAction::Open, [](const Device& d) { return !d.mounted && !d.locked; }},
    {DeviceAction::Mount, [](const Device& d) { return !d.mounted && !d.locked; }},
    {DeviceAction::Unlock, [](const Device& d) { return d.locked; }},
    {DeviceAction::Lock, [](const Device& d) { return d.encrypted && !d.locked && d.mounted; }},
    {DeviceAction::Eject, [](const Device& d) { return d.ejectable; }},
    {DeviceAction::PowerOff, [](const Device& d) { return d.can_power_off; }},
    {DeviceAction::CopyPath, [](const Device& d) { return d.mounted; }},
}};

}  // namespace

std::vector<MenuEntry> build_menu_entries(const std::vector<Device>& devices) {
  std::vector<MenuEntry> entries;
  for (size_t index = 0; index < devices.size(); ++index) {
    const Device& device = devices[index];
    for (const EntryKind& kind : kEntryKinds) {
      if (!kind.offered(device)) continue;
      std::string label = device.name;
      label += kNameSeparator;
      label += action_label(kind.action);
      entries.push_back(MenuEntry{std::move(label), index, kind.action});
    }
  }
  return entries;
}

std::vector<std::string> collect_entry_labels(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> labels;
  labels.reserve(entries.size());
  for (const MenuEntry& entry : entries) labels.push_back(entry.label);
  return labels;
}

std::string format_device_line(const Device& device) {
  std::vector<std::string> parts;
  if (!device.fs_type.empty()) parts.push_back(device.fs_type);
  if (device.capacity != 0) parts.push_back(format_size(device.capacity));
  parts.emplace_back(state_word(device));
  if (!device.mount_point.empty()) parts.push_back(device.mount_point);
  std::string line = device.name;
  line += kNameSeparator;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += kPartSeparator;
    line += parts[i];
  }
  return line;
}

std::vector<std::string> collect_device_lines(const std::vector<Device>& devices) {
  std::vector<std::string> lines;
  lines.reserve(devices.size());
  for (const Device& device : devices) lines.push_back(format_device_line(device));
  return lines;
}

std::string launcher_command(const Config& config) {
  if (config.menu_flags.empty()) return config.menu;
  return config.menu + " " + config.menu_flags;
}

std::optional<size_t> match_answer(std::string_view answer, const std::vector<std::string>& lines) {
  std::string_view chosen = trim_blanks(answer);
  if (chosen.empty()) return std::nullopt;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == chosen) return i;
  }
  return std::nullopt;
}

}  // namespace tolvex
