#include <sys/wait.h>

#include "process/child.h"
#include "gui/popup_model.h"
#include "gui/popup_state.h"

namespace tolvex {

// The compositor's pointer position, asked of hyprctl once per poll tick.
// Any failure gives none: that tick then changes no hover mark.
std::optional<std::pair<int32_t, int32_t>> query_cursor_position() {
  auto outcome = run_captured({"hyprctl", "cursorpos", "-j"}, /*search_path=*/true, std::nullopt);
  if (!outcome) return std::nullopt;
  const int status = outcome->wait_status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return parse_cursor_position(outcome->out);
}

}  // namespace tolvex
