#include "monitor/watch.h"

#include <cstring>

#include "renderer/emit.h"
#include "udisks/service.h"
#include "udisks/snapshot.h"

namespace tolvex {

WatchContext new_watch_context(const Config& config) { return WatchContext{{}, config, {}, {}, 0}; }

asio::awaitable<void> refresh_and_emit(WatchContext& context) {
  UdisksSnapshot snapshot = co_await fetch_snapshot(context.client);
  std::vector<Device> devices = build_devices(snapshot, context.config, context.mounted_since,
                                              context.first_seen, context.next_seq);
  emit_bar_line(context.config, devices);
}

bool is_udisks_change_signal(sd_bus_message* message, std::string_view udisks_owner) {
  // The bus stamps every forwarded message with the sender's unique name, so
  // the check is against the name's current owner, never the well-known name.
  const char* sender = sd_bus_message_get_sender(message);
  if (!sender || udisks_owner.empty() || udisks_owner != sender) return false;
  const char* interface = sd_bus_message_get_interface(message);
  const char* member = sd_bus_message_get_member(message);
  std::string_view i = interface ? interface : "";
  std::string_view m = member ? member : "";
  if (i == udisks::kProperties) return m == udisks::kPropertiesChanged;
  if (i == udisks::kObjectManager) {
    return m == udisks::kInterfacesAdded || m == udisks::kInterfacesRemoved;
  }
  return false;
}

}  // namespace tolvex
