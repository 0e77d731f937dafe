#pragma once
#include <string_view>

#include "process/process.h"
#include "util/message.h"

namespace tolvex {

// The popup reports on standard error first, then notifies: the reverse of a
// failed action's order.
inline void report_menu_failure(std::string_view message) {
  print_message(message);
  send_notification("tolvex-storage", "cannot open the storage menu", true);
}

}  // namespace tolvex
