/*
 * Builds UDisks2 method calls and sends them over a shared BusConnection. connect_system_bus opens
 * the system bus once and stores the connection in the client. call_udisks_method needs that
 * connection: it addresses the call to the UDisks2 bus name, appends the options as the single
 * a{sv} argument and awaits the reply. The reply's body is discarded. Failures come back as text
 * in the result, and last_error is not touched.
 */
#include "udisks/client.h"

#include <asio/this_coro.hpp>
#include <type_traits>

#include "udisks/bus.h"
#include "udisks/service.h"

namespace tolvex {
namespace {

// Once r turns negative, every later step is skipped and that first negative errno is returned. A
// bool goes into a 'b' variant passed as int, and a string into an 's' variant.
int append_options(sd_bus_message* m, const MethodOptions& options) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& [key, value] : options) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
    if (r >= 0) {
      r = std::visit(
          [m](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, bool>) {
              return sd_bus_message_append(m, "v", "b", static_cast<int>(v));
            } else {
              return sd_bus_message_append(m, "v", "s", v.c_str());
            }
          },
          value);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

MethodOptions no_interaction_options() { return {{udisks::kNoUserInteraction, true}}; }

MethodOptions empty_options() { return {}; }

asio::awaitable<bool> connect_system_bus(UdisksClient& client) {
  // When a connection is already held, nothing is reopened and last_error keeps its old text.
  if (client.connection) co_return true;
  auto executor = co_await asio::this_coro::executor;
  auto opened = BusConnection::open_system(executor);
  if (!opened) {
    client.last_error = std::move(opened.error());
    co_return false;
  }
  client.connection = std::move(*opened);
  co_return true;
}

asio::awaitable<CallResult> call_udisks_method(UdisksClient& client, const std::string& object_path,
                                               const std::string& interface_name,
                                               const std::string& member,
                                               const MethodOptions& options) {
  // The local copy keeps the connection alive across the await, even if the client's pointer is
  // reset in the meantime.
  std::shared_ptr<BusConnection> connection = client.connection;
  if (!connection) co_return std::unexpected(errno_text(-ENOTCONN));
  auto message = new_method_call(connection->bus(), udisks::kBusName, object_path.c_str(),
                                 interface_name.c_str(), member.c_str());
  if (!message) co_return std::unexpected(std::move(message.error()));
  if (int r = append_options(message->get(), options); r < 0) {
    co_return std::unexpected(errno_text(r));
  }
  auto reply = co_await connection->call(message->get());
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Only whether the call failed matters. A successful reply's content is not read.
  co_return CallResult{};
}

}  // namespace tolvex
