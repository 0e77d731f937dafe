#pragma once
// The pieces of the `watch` loop: its context and the change test.
#include <systemd/sd-bus.h>

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "device/device.h"
#include "monitor/bus_messages.h"
#include "udisks/client.h"

namespace tolvex {

struct WatchContext {
  UdisksClient client;
  const Config& config;
  MountedSinceMap mounted_since;
  FirstSeenMap first_seen;
  uint64_t next_seq = 0;
};

WatchContext new_watch_context(const Config& config);

// A fresh snapshot on the context's connection, the devices with the run's
// bookkeeping, one bar line. A failed snapshot gives the empty line.
asio::awaitable<void> refresh_and_emit(WatchContext& context);

// The match rules of the loop: the three change signals of the service, and
// the owner changes of its name.
inline constexpr const char* kWatchRules[] = {
    "type='signal',sender='org.freedesktop.UDisks2',"
    "interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded'",
    "type='signal',sender='org.freedesktop.UDisks2',"
    "interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
    "type='signal',sender='org.freedesktop.UDisks2',"
    "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.freedesktop.UDisks2'",
};

}  // namespace tolvex
