/*
 * Turns sd-bus errors into text, using the error's message first, then its name, and the errno
 * text when the error has neither or is null.
 */
#include "udisks/bus_handles.h"

namespace tolvex {

std::string bus_error_text(const sd_bus_error* error, int r) {
  if (error && error->message && *error->message) return error->message;
  if (error && error->name && *error->name) return error->name;
  return errno_text(r);
}

std::optional<std::string> method_error_text(sd_bus_message* reply) {
  // A negative result (a failed check) and zero (not an error reply) both give no text.
  if (sd_bus_message_is_method_error(reply, nullptr) <= 0) return std::nullopt;
  return bus_error_text(sd_bus_message_get_error(reply), sd_bus_message_get_errno(reply));
}

}  // namespace tolvex
