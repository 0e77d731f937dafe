#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvex {

std::string shell_quote(std::string_view text);
// "/bin/sh -c LINE", null standard streams, own process group, never waited for.
// Returns the child's process id, or -1.
int32_t spawn_detached(const std::string& command_line);
// The shell command line that send_notification hands to spawn_detached.
std::string notification_command(std::string_view summary, std::string_view body, bool critical);
void send_notification(std::string_view summary, std::string_view body, bool critical);
// A failure the user must see outside a terminal too: a critical
// notification with `notice` as its body, then `message` on standard error
// (print_message). The notification goes first: stderr may be a closed or
// full pipe.
void report_failure(std::string_view message, std::string_view notice);
std::string_view trim_blanks(std::string_view text);

}  // namespace tolvex
