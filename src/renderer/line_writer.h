#pragma once
#include <string_view>

namespace tolvex::renderer_detail {

// Writes `line` and one line feed to `fd` in a single buffer, riding out
// short writes and EINTR. False when the descriptor refused the bytes.
bool write_line(int fd, std::string_view line);

}  // namespace tolvex::renderer_detail
