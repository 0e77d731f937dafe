#include "monitor/monitor.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <string>

#include "device/load.h"
#include "monitor/message_stream.h"
#include "monitor/stop_signals.h"
#include "monitor/watch.h"
#include "renderer/emit.h"
#include "udisks/bus.h"
#include "udisks/service.h"
#include "util/message.h"

namespace tolvex {
namespace {

using asio::experimental::awaitable_operators::operator||;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::chrono::nanoseconds kDebounce{150'000'000};

int fail(const std::string& message) {
  print_message(message);
  return 1;
}

asio::awaitable<std::expected<MessagePtr, std::string>> call_bus_driver(BusConnection& connection,
                                                                        const char* member,
                                                                        const char* argument) {
  auto message = new_method_call(connection.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", member);
  if (!message) co_return std::unexpected(std::move(message.error()));
  if (int r = sd_bus_message_append(message->get(), "s", argument); r < 0) {
    co_return std::unexpected(errno_text(r));
  }
  co_return co_await connection.call(message->get());
}

// The subscriptions, then the name's owner as the bus knows it now. The
// owner match is in place before the question, so no change between the two
// is missed; later changes reach the stream's filter.
asio::awaitable<std::expected<void, std::string>> subscribe(BusConnection& connection,
                                                            MessageStream& stream) {
  for (const char* rule : kWatchRules) {
    auto added = co_await call_bus_driver(connection, "AddMatch", rule);
    if (!added) co_return std::unexpected(std::move(added.error()));
  }
  auto owner = co_await call_bus_driver(connection, "GetNameOwner", udisks::kBusName);
  // No owner yet is no failure: the service may start later.
  if (owner) {
    if (auto name = name_owner_from_reply(owner->get())) stream.set_udisks_owner(std::move(*name));
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<int> run_watch(const Config& config) {
  WatchContext context = new_watch_context(config);
  if (!co_await connect_system_bus(context.client)) {
    co_return fail("cannot connect to system bus: " + context.client.last_error);
  }
  std::shared_ptr<BusConnection> connection = context.client.connection;
  MessageStream stream(connection);
  if (int r = stream.install_error(); r < 0) {
    co_return fail("cannot read bus messages: " + errno_text(r));
  }
  if (auto subscribed = co_await subscribe(*connection, stream); !subscribed) {
    co_return fail("cannot subscribe to UDisks2 signals: " + subscribed.error());
  }

  auto executor = co_await asio::this_coro::executor;
  auto installed = StopSignals::install(executor);
  if (!installed) co_return fail(installed.error());
  StopSignals& stop = **installed;

  // A signal that comes during a refresh lets it finish within the grace
  // (StopSignals); the loop then ends at its next look.
  co_await refresh_and_emit(context);

  asio::steady_timer debounce(executor);
  bool stale = false;
  for (;;) {
    if (stop.requested()) co_return 0;
    if (!stale) {
      co_await (stop.wait() || stream.wait());
      if (stop.requested()) co_return 0;
      std::optional<Arrivals> arrived = stream.take();
      if (!arrived) co_return 0;
      if (arrived->change) stale = true;
    } else {
      // Every message restarts the wait: the line follows the last of a burst.
      debounce.expires_after(kDebounce);
      auto woke = co_await (debounce.async_wait(kNoThrow) || stop.wait() || stream.wait());
      if (stop.requested()) co_return 0;
      if (woke.index() == 0) {
        co_await refresh_and_emit(context);
        stale = false;
      } else if (woke.index() == 2 && !stream.take()) {
        co_return 0;
      }
    }
  }
}

}  // namespace

asio::awaitable<int> run_monitor(const Config& config, bool once) {
  if (!once) co_return co_await run_watch(config);
  auto devices = co_await load_devices(config);
  if (!devices) print_message(devices.error());
  emit_bar_line(config, devices ? *devices : std::vector<Device>{});
  co_return 0;
}

}  // namespace tolvex
