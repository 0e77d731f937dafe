/*
 * Builds shell command lines and starts them without waiting. shell_quote wraps text in single
 * quotes, and notification_command uses it to assemble a notify-send line. send_notification and
 * report_failure hand that line to spawn_detached, which runs it under /bin/sh through spawn_child
 * in a process group of its own. trim_blanks strips spaces, tabs and line ends from both ends of a
 * view.
 */
#include "process/process.h"

#include "process/child.h"
#include "util/message.h"

namespace tolvex {

std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (char c : text) {
    // A quote ends the quoted span, adds an escaped quote and reopens the span, so it's becomes
    // 'it'\''s'.
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

int32_t spawn_detached(const std::string& command_line) {
  auto pid = spawn_child({"/bin/sh", "-c", command_line}, false, ChildStdio{}, true);
  // Why the start failed is dropped here; callers only see -1.
  return pid ? static_cast<int32_t>(*pid) : -1;
}

std::string notification_command(std::string_view summary, std::string_view body, bool critical) {
  std::string line = "notify-send --app-name=tolvex-storage ";
  line += critical ? "-u critical " : "-u normal ";
  line += shell_quote(summary);
  if (!body.empty()) {
    line.push_back(' ');
    line += shell_quote(body);
  }
  return line;
}

void send_notification(std::string_view summary, std::string_view body, bool critical) {
  spawn_detached(notification_command(summary, body, critical));
}

void report_failure(std::string_view message, std::string_view notice) {
  send_notification("tolvex-storage", notice, true);
  print_message(message);
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r";
  size_t first = text.find_first_not_of(kBlanks);
  // An empty or all-blank text gives an empty view at the end of the text itself, not a
  // default-made view.
  if (first == std::string_view::npos) return text.substr(text.size());
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace tolvex
