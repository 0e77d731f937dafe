#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace tolvex {

// Applies one configuration file's text (comments allowed) over `config`.
// Returns the reader's error text when the text is not one JSON value; then
// nothing is applied. A value that is not an object changes nothing.
std::optional<std::string> apply_config_text(Config& config, std::string_view text);

// Longer configuration files count as unreadable.
inline constexpr size_t kMaxConfigBytes = size_t{1} << 20;

// The whole text of one file, or nothing when it cannot be opened or read or
// is longer than kMaxConfigBytes. Never waits for a writer: a FIFO that has
// none holds no text.
std::optional<std::string> read_config_file(const std::string& path);

// Applies every readable UTF-8 file of `paths` in turn; each unparsable one
// costs one line on standard error.
void apply_config_files(Config& config, const std::vector<std::string>& paths);

}  // namespace tolvex
