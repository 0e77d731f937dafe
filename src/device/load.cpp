/*
 * Loads the device list once, over a new bus connection with empty bookkeeping. Insertion numbers
 * therefore start from 0, and no mount time carries over between calls.
 */
#include "device/load.h"

#include "udisks/client.h"
#include "udisks/snapshot.h"

namespace tolvex {

asio::awaitable<std::expected<std::vector<Device>, std::string>> load_devices(
    const Config& config) {
  UdisksClient client;
  if (!co_await connect_system_bus(client)) co_return std::unexpected(client.last_error);
  UdisksSnapshot snapshot = co_await fetch_snapshot(client);
  MountedSinceMap mounted_since;
  FirstSeenMap first_seen;
  uint64_t next_seq = 0;
  co_return build_devices(snapshot, config, mounted_since, first_seen, next_seq);
}

}  // namespace tolvex
