#pragma once
#include <string_view>
#include <vector>

#include "config/config.h"
#include "device/device.h"

namespace tolvex {

// Renders and writes one line to standard output. When the line cannot be
// written (the bar went away), the process ends at once with status 0.
void emit_bar_line(const Config& config, const std::vector<Device>& devices);

// Async-signal-safe. While set, a line write that a signal interrupts (one
// that was waiting for its reader to make room) fails instead of waiting
// again, and the process ends as for a closed reader.
void set_writes_give_up_on_signal(bool give_up) noexcept;

// A descriptor that turns readable once writes are to give up (-1: none). A
// line write waiting for room in a full non-blocking output watches it, so
// that it learns of a signal whichever thread took it.
void set_writes_wake_fd(int fd) noexcept;

namespace renderer_detail {

// Writes `line` and one line feed to `fd` in a single buffer, riding out
// short writes and EINTR, and waiting for room when `fd` is non-blocking.
// False when the descriptor refused the bytes, or when the process is
// stopping and a signal cut the write or the wait short.
bool write_line(int fd, std::string_view line);

}  // namespace renderer_detail
}  // namespace tolvex
