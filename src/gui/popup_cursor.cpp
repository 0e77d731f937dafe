#include "gui/popup_cursor.h"

#include <sys/wait.h>

#include "gui/popup_model.h"
#include "process/child.h"

namespace tolvex {

std::optional<std::pair<int32_t, int32_t>> query_cursor_position() {
  auto outcome = run_captured({"hyprctl", "cursorpos", "-j"}, /*search_path=*/true, std::nullopt);
  if (!outcome) return std::nullopt;
  const int status = outcome->wait_status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return parse_cursor_position(outcome->out);
}

}  // namespace tolvex
