/*
 * Builds the lines a launcher menu shows for removable devices and maps the launcher's answer back
 * to one of them. kEntryKinds fixes which actions a device offers and in what order. entry_lines
 * and device_lines turn one device into text, and distinct_lines adds block nodes until no two
 * devices share a line. build_menu_entries and collect_device_lines return results aligned with
 * the device list, and the index from match_answer selects from them.
 */
#include "menu/entries.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "process/process.h"
#include "renderer/text.h"

namespace tolvex {
namespace {

constexpr std::string_view kNameSeparator = "  \xC2\xB7  ";
constexpr std::string_view kPartSeparator = " \xC2\xB7 ";

// A plain function pointer lets captureless lambdas fill the constexpr table.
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

// The order follows kEntryKinds: a mounted, unlocked, encrypted device that can be ejected gets
// Unmount, Lock, Eject, CopyPath.
std::vector<DeviceAction> offered_actions(const Device& device) {
  std::vector<DeviceAction> actions;
  for (const EntryKind& kind : kEntryKinds) {
    if (kind.offered(device)) actions.push_back(kind.action);
  }
  return actions;
}

std::string name_part(const Device& device, bool with_block) {
  std::string name = device.name;
  if (with_block) name += " (" + device.block_device + ")";
  name += kNameSeparator;
  return name;
}

// There is one line per offered action, in offered_actions order; build_menu_entries relies on
// this to pair lines[index][k] with actions[k].
std::vector<std::string> entry_lines(const Device& device, bool with_block) {
  std::vector<std::string> lines;
  for (DeviceAction action : offered_actions(device)) {
    std::string line = name_part(device, with_block);
    line += action_label(action);
    // Every line passes through launcher_line, so a name holding a newline or a tab cannot split
    // one entry into two.
    lines.push_back(launcher_line(line));
  }
  return lines;
}

// An empty fs type, a zero capacity or an empty mount point is left out. The state word is always
// present, so the text is never empty.
std::string details(const Device& device) {
  std::vector<std::string> parts;
  if (!device.fs_type.empty()) parts.push_back(device.fs_type);
  if (device.capacity != 0) parts.push_back(format_size(device.capacity));
  parts.emplace_back(state_word(device));
  if (!device.mount_point.empty()) parts.push_back(device.mount_point);
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += kPartSeparator;
    text += parts[i];
  }
  return text;
}

std::vector<std::string> device_lines(const Device& device, bool with_block) {
  return {launcher_line(name_part(device, with_block) + details(device))};
}

// Each device's lines; every device with a line equal to another device's
// gets its block node after its name. That can make a line equal to one of
// a device not yet marked (a name that holds "(/dev/sdb1)" itself), so it
// goes on until no new device needs marking. Lines equal after that (one
// block node twice) stay equal, and match_answer takes neither.
std::vector<std::vector<std::string>> distinct_lines(
    const std::vector<Device>& devices,
    std::vector<std::string> (*lines_of)(const Device&, bool with_block)) {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(devices.size());
  for (const Device& device : devices) lines.push_back(lines_of(device, false));
  std::vector<bool> marked(devices.size(), false);
  for (;;) {
    std::vector<size_t> to_mark;
    // The map holds views into lines. They stay valid because lines is only rewritten after the
    // scan, and the map is rebuilt each round.
    std::unordered_map<std::string_view, size_t> owner;
    for (size_t i = 0; i < devices.size(); ++i) {
      for (const std::string& line : lines[i]) {
        auto [first, fresh] = owner.emplace(line, i);
        // A line seen earlier on the same device is not a clash.
        if (fresh || first->second == i) continue;
        // Both the first owner and this device are marked. With three equal lines the owner is
        // pushed twice, and the marked check absorbs that.
        to_mark.push_back(first->second);
        to_mark.push_back(i);
      }
    }
    bool changed = false;
    for (size_t i : to_mark) {
      // Each device is marked at most once, so the loop ends within one round more than the number
      // of devices. With two devices named USB, round one marks both and round two finds no new
      // device and returns.
      if (marked[i]) continue;
      marked[i] = changed = true;
      lines[i] = lines_of(devices[i], true);
    }
    if (!changed) return lines;
  }
}

}  // namespace

std::string launcher_line(std::string_view text) {
  std::string line(text);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  // Newlines, carriage returns and tabs become spaces before the edges are trimmed.
  return std::string(trim_blanks(line));
}

std::vector<MenuEntry> build_menu_entries(const std::vector<Device>& devices) {
  const std::vector<std::vector<std::string>> lines = distinct_lines(devices, entry_lines);
  std::vector<MenuEntry> entries;
  for (size_t index = 0; index < devices.size(); ++index) {
    const std::vector<DeviceAction> actions = offered_actions(devices[index]);
    for (size_t k = 0; k < actions.size(); ++k) {
      entries.push_back(MenuEntry{lines[index][k], index, actions[k]});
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

std::string format_device_line(const Device& device) { return device_lines(device, false)[0]; }

std::vector<std::string> collect_device_lines(const std::vector<Device>& devices) {
  std::vector<std::string> lines;
  lines.reserve(devices.size());
  for (std::vector<std::string>& line : distinct_lines(devices, device_lines)) {
    lines.push_back(std::move(line[0]));
  }
  return lines;
}

std::string launcher_command(const Config& config) {
  // Empty flags give the bare menu command, with no trailing space.
  if (config.menu_flags.empty()) return config.menu;
  return config.menu + " " + config.menu_flags;
}

std::optional<size_t> match_answer(std::string_view answer, const std::vector<std::string>& lines) {
  std::string_view chosen = trim_blanks(answer);
  // An answer that is empty after trimming, an answer with no equal line, and an answer with more
  // than one equal line all give nothing.
  if (chosen.empty()) return std::nullopt;
  std::optional<size_t> match;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != chosen) continue;
    if (match) return std::nullopt;  // which of the equal lines was meant is unknown
    match = i;
  }
  return match;
}

}  // namespace tolvex
