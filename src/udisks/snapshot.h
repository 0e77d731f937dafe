#pragma once
#include <asio/awaitable.hpp>

#include "udisks/client.h"
#include "udisks/snapshot_types.h"

namespace tolvex {

// Never fails: a failure gives the empty snapshot and a new last_error.
asio::awaitable<UdisksSnapshot> fetch_snapshot(UdisksClient& client);

}  // namespace tolvex
