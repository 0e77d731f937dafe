#pragma once
// One sd-bus connection driven from Asio. sd-bus does the protocol; we only
// wait for what it asks (fd readiness, its own deadline) and let it process.
#include <systemd/sd-bus.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "udisks/bus_handles.h"

namespace tolvex {

class BusConnection {
 public:
  // sd_bus_open_system: honours DBUS_SYSTEM_BUS_ADDRESS.
  static std::expected<std::shared_ptr<BusConnection>, std::string> open_system(
      asio::any_io_executor executor);
  // Takes over an sd_bus already started (tests use private addresses).
  static std::expected<std::shared_ptr<BusConnection>, std::string> adopt(
      asio::any_io_executor executor, BusPtr bus);

  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;
  ~BusConnection();

  sd_bus* bus() const { return bus_.get(); }
  // True once sd-bus reported the end of the connection.
  bool closed() const { return closed_; }

  // Processes and waits until `done()` holds. Returns 0 then; otherwise the
  // negative errno that stopped it: -ECONNRESET (or -ENOTCONN) when the
  // connection ended, -ECANCELED when the awaiting operation was cancelled.
  // Only one operation may pump a connection at a time.
  asio::awaitable<int> pump_until(std::function<bool()> done);

  // Sends `call` and waits, without a time limit, for its reply. An error
  // reply comes back as its error text.
  asio::awaitable<std::expected<MessagePtr, std::string>> call(sd_bus_message* call);

 private:
  BusConnection(BusPtr bus, asio::any_io_executor executor, int fd);
  asio::awaitable<bool> wait_once();
  void forget_fd();

  BusPtr bus_;  // declared first: destroyed after the descriptor has let go
  asio::posix::stream_descriptor fd_;
  asio::steady_timer timer_;
  bool closed_ = false;
  bool wait_before_process_ = false;
};

// A method call message; errors as the library's text.
std::expected<MessagePtr, std::string> new_method_call(sd_bus* bus, const char* destination,
                                                       const char* path, const char* interface,
                                                       const char* member);

}  // namespace tolvex
