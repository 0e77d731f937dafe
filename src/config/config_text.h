#pragma once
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

// The files load_config reads, in the order it applies them.
std::vector<std::string> config_candidates(const std::string& config_path);

// Applies every readable UTF-8 file of `paths` in turn; each unparsable one
// costs one line on standard error.
void apply_config_files(Config& config, const std::vector<std::string>& paths);

}  // namespace tolvex
