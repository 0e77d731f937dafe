#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tolvex {

// Runs "/bin/sh -c command_line" with the lines on its stdin and blocks until
// it ends. Its stdout, repaired to UTF-8, or nothing when it could not start,
// could not be waited for, or did not exit with status 0. Its stderr is
// read and dropped.
std::optional<std::string> run_launcher(const std::string& command_line,
                                        const std::vector<std::string>& lines);

}  // namespace tolvex
