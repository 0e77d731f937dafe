/*
 * Drives the two launcher menus: each builds its lines from the devices, asks the launcher through
 * ask_launcher, turns the matched position back into a device (and, for the action menu, an
 * action) and awaits run_action. An empty list gets a notification instead of a launcher; that
 * case and every way of not choosing return 1.
 */
#include "menu/menu.h"

#include "actions/action.h"
#include "process/process.h"

namespace tolvex {
namespace {

void notify_no_devices() {
  send_notification("tolvex-storage", "No removable storage devices", false);
}

// The chosen line's position; nothing for every way of not choosing.
std::optional<size_t> ask_launcher(const Config& config, const std::vector<std::string>& lines) {
  std::optional<std::string> answer = run_launcher(launcher_command(config), lines);
  if (!answer) return std::nullopt;
  return match_answer(*answer, lines);
}

}  // namespace

asio::awaitable<int> choose_and_open_device(const Config& config,
                                            const std::vector<Device>& devices) {
  if (devices.empty()) {
    notify_no_devices();
    co_return 1;
  }
  std::optional<size_t> chosen = ask_launcher(config, collect_device_lines(devices));
  if (!chosen) co_return 1;
  co_return co_await run_action(config, devices[*chosen], DeviceAction::Open);
}

asio::awaitable<int> run_action_menu(const Config& config, const std::vector<Device>& devices) {
  std::vector<MenuEntry> entries = build_menu_entries(devices);
  if (entries.empty()) {
    notify_no_devices();
    co_return 1;
  }
  std::optional<size_t> chosen = ask_launcher(config, collect_entry_labels(entries));
  if (!chosen) co_return 1;
  const MenuEntry& entry = entries[*chosen];
  // The entry carries its own device index, since one device may give several entries.
  co_return co_await run_action(config, devices[entry.device_index], entry.action);
}

}  // namespace tolvex
