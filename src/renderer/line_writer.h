#pragma once
#include <string_view>

namespace tolvex::renderer_detail {

// Writes `line` and one line feed to `fd` in a single buffer, riding out
// short writes and EINTR. False when the descriptor refused the bytes, or
// when the process is stopping and a signal cut the write short.
bool write_line(int fd, std::string_view line);

}  // namespace tolvex::renderer_detail

namespace tolvex {

// Async-signal-safe. While set, a line write that a signal interrupts (one
// that was waiting for its reader to make room) fails instead of waiting
// again, and the process ends as for a closed reader.
void set_writes_give_up_on_signal(bool give_up) noexcept;

}  // namespace tolvex
