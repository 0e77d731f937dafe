#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvex {

class BusConnection;  // RAII sd-bus connection driven from Asio (udisks/bus.h)

struct UdisksClient {
  std::string last_error;
  std::shared_ptr<BusConnection> connection;
};

using OptionValue = std::variant<bool, std::string>;
// Sent as the single a{sv} argument of a call, in this order.
using MethodOptions = std::vector<std::pair<std::string, OptionValue>>;

MethodOptions no_interaction_options();
MethodOptions empty_options();

using CallResult = std::expected<void, std::string>;

// True when the client holds a connection afterwards; on failure the bus
// library's text is in last_error.
asio::awaitable<bool> connect_system_bus(UdisksClient& client);

// Only on a connected client. No time limit on the reply.
asio::awaitable<CallResult> call_udisks_method(UdisksClient& client, const std::string& object_path,
                                               const std::string& interface_name,
                                               const std::string& member,
                                               const MethodOptions& options);

}  // namespace tolvex
