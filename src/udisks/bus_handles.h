#pragma once
// Owning handles for sd-bus objects, and the texts of its errors.
#include <systemd/sd-bus.h>

#include <memory>
#include <optional>
#include <string>

#include "util/text.h"

namespace tolvex {

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

inline MessagePtr ref_message(sd_bus_message* m) { return MessagePtr(sd_bus_message_ref(m)); }

// The error's message (its name when it has none); errno_text(r) without one.
std::string bus_error_text(const sd_bus_error* error, int r);
// The text of an error reply, as bus_error_text gives it; none for a message
// of any other kind.
std::optional<std::string> method_error_text(sd_bus_message* reply);

}  // namespace tolvex
