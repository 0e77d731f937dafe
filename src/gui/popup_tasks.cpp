#include "gui/popup_tasks.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "main/listing.h"

namespace tolvex {
namespace {

void report_internal_failure(const char* what) {
  std::fprintf(stderr, "tolvex-storage: %s\n", what);
  std::fflush(stderr);
}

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
    devices = co_await load_devices(config);
  } catch (const std::exception& error) {
    report_internal_failure(error.what());
    devices.clear();
  } catch (...) {
    report_internal_failure("popup refresh failed");
    devices.clear();
  }
  (void)sender.send(std::move(devices));
}

// A strand per task: a connection's descriptor and timer are awaited as a
// group, and on the bare pool the two waits could complete on two worker
// threads at once, the winner cancelling the loser from its own thread.
void spawn_action_task(const asio::any_io_executor& pool, PopupSender sender, Config config,
                       Device device, DeviceAction action) {
  asio::co_spawn(asio::make_strand(pool),
                 run_action_task(std::move(sender), std::move(config), std::move(device), action),
                 asio::detached);
}

void spawn_refresh_task(const asio::any_io_executor& pool, PopupSender sender, Config config) {
  asio::co_spawn(asio::make_strand(pool), run_refresh_task(std::move(sender), std::move(config)),
                 asio::detached);
}

}  // namespace tolvex
