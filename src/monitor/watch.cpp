/*
 * Starts a watch context with empty maps and next_seq 0; each refresh hands the snapshot and
 * these, kept in the context between calls, to build_devices, then emits one bar line.
 */
#include "monitor/watch.h"

#include "renderer/emit.h"
#include "udisks/snapshot.h"

namespace tolvex {

WatchContext new_watch_context(const Config& config) { return WatchContext{{}, config, {}, {}, 0}; }

asio::awaitable<void> refresh_and_emit(WatchContext& context) {
  UdisksSnapshot snapshot = co_await fetch_snapshot(context.client);
  std::vector<Device> devices = build_devices(snapshot, context.config, context.mounted_since,
                                              context.first_seen, context.next_seq);
  emit_bar_line(context.config, devices);
}

}  // namespace tolvex
