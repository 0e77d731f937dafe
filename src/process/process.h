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
std::string_view trim_blanks(std::string_view text);

}  // namespace tolvex
