#include "gui/popup_tasks.h"

#include <exception>
#include <utility>
#include <vector>

#include "device/load.h"
#include "util/message.h"

namespace tolvex {
namespace {

void report_internal_failure(const char* what) { print_message(what); }

}  // namespace

asio::awaitable<void> run_action_task(PopupSender sender, Config config, Device device,
                                      DeviceAction action) {
  // The popup is hidden by now and waits for this message to end, so it goes
  // out whatever happened, even after an unexpected exception.
  try {
    (void)co_await run_action(config, device, action);
  } catch (const std::exception& error) {
    report_internal_failure(error.what());
  } catch (...) {
    report_internal_failure("popup action failed");
  }
  (void)sender.send(std::nullopt);
}

asio::awaitable<void> run_refresh_task(PopupSender sender, Config config) {
  std::vector<Device> devices;
  try {
    auto loaded = co_await load_devices(config);
    if (loaded) {
      devices = std::move(*loaded);
    } else {
      print_message(loaded.error());
    }
  } catch (const std::exception& error) {
    report_internal_failure(error.what());
    devices.clear();
  } catch (...) {
    report_internal_failure("popup refresh failed");
    devices.clear();
  }
  (void)sender.send(std::move(devices));
}

}  // namespace tolvex
