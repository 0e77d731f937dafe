#include "monitor/bus_messages.h"

#include <cstring>

#include "udisks/service.h"

namespace tolvex {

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

std::optional<std::string> udisks_owner_change(sd_bus_message* message) {
  // Only the bus itself may report owner changes.
  const char* sender = sd_bus_message_get_sender(message);
  if (!sender || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
      sd_bus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged") <= 0) {
    return std::nullopt;
  }
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  std::optional<std::string> owner;
  if (sd_bus_message_read(message, "sss", &name, &old_owner, &new_owner) >= 0 &&
      std::strcmp(name, udisks::kBusName) == 0) {
    owner = new_owner;
  }
  sd_bus_message_rewind(message, 1);
  return owner;
}

std::optional<std::string> name_owner_from_reply(sd_bus_message* reply) {
  if (sd_bus_message_is_method_error(reply, nullptr) != 0) return std::nullopt;
  const char* name = nullptr;
  if (sd_bus_message_read(reply, "s", &name) >= 0 && name) return name;
  return std::nullopt;
}

}  // namespace tolvex
