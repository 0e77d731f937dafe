#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvex {

// A longer answer is no choice; what the launcher prints past it is read and
// dropped, never kept.
inline constexpr size_t kMaxAnswerBytes = size_t{1} << 20;

// Runs "/bin/sh -c command_line" with the lines on its stdin and blocks until
// it ends. Its stdout, repaired to UTF-8, or nothing when it could not start,
// could not be waited for, did not exit with status 0, or printed more than
// kMaxAnswerBytes. Its stderr goes to the null device.
std::optional<std::string> run_launcher(const std::string& command_line,
                                        const std::vector<std::string>& lines);

}  // namespace tolvex
