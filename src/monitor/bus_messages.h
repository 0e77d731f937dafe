#pragma once
// What the watch reads from the messages it receives: the change test and
// the owner of org.freedesktop.UDisks2. Header fields and bodies only, no
// bus traffic, so any message built in memory can be fed to them.
#include <systemd/sd-bus.h>

#include <optional>
#include <string>
#include <string_view>

namespace tolvex {

// True for InterfacesAdded, InterfacesRemoved or PropertiesChanged sent by
// `udisks_owner`, the unique name that owns org.freedesktop.UDisks2 now.
bool is_udisks_change_signal(sd_bus_message* message, std::string_view udisks_owner);

// The new owner ("" for none) when `message` is the bus's own NameOwnerChanged
// for org.freedesktop.UDisks2; none for any other message. Leaves the message
// rewound.
std::optional<std::string> udisks_owner_change(sd_bus_message* message);

// The owner a GetNameOwner reply names; none for a reply that names none.
std::optional<std::string> name_owner_from_reply(sd_bus_message* reply);

}  // namespace tolvex
