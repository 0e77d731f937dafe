#include "udisks/snapshot.h"

#include <asio/this_coro.hpp>

#include "udisks/bus.h"
#include "udisks/service.h"
#include "udisks/snapshot_decoder.h"

namespace tolvex {

asio::awaitable<UdisksSnapshot> fetch_snapshot(UdisksClient& client) {
  // Our own reference: the connection outlives this fetch whatever the caller does.
  std::shared_ptr<BusConnection> connection = client.connection;
  if (!connection) {
    client.last_error = errno_text(-ENOTCONN);
    co_return UdisksSnapshot{};
  }
  auto message = new_method_call(connection->bus(), udisks::kBusName, udisks::kManagerPath,
                                 udisks::kObjectManager, udisks::kGetManagedObjects);
  if (!message) {
    client.last_error = std::move(message.error());
    co_return UdisksSnapshot{};
  }
  auto reply = co_await connection->call(message->get());
  if (!reply) {
    // An abandoned fetch is no failure of the service: the old text stays.
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return UdisksSnapshot{};
    client.last_error = std::move(reply.error());
    co_return UdisksSnapshot{};
  }
  UdisksSnapshot snapshot;
  std::string error;
  if (!decode_managed_objects(reply->get(), snapshot, error)) {
    client.last_error = std::move(error);
    co_return UdisksSnapshot{};
  }
  co_return snapshot;
}

}  // namespace tolvex
