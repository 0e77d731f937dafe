#include "udisks/bus_handles.h"

namespace tolvex {

std::string bus_error_text(const sd_bus_error* error, int r) {
  if (error && error->message && *error->message) return error->message;
  if (error && error->name && *error->name) return error->name;
  return errno_text(r);
}

}  // namespace tolvex
