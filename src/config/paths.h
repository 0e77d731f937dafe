#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tolvex {

// $XDG_CONFIG_HOME/tolvex-storage, else $HOME/.config/tolvex-storage.
std::optional<std::string> user_config_dir();
// The theme files the popup loads, in order: system, user, beside `config_path`.
std::vector<std::string> list_theme_paths(const std::string& config_path);
// The files load_config reads, in the order it applies them.
std::vector<std::string> config_candidates(const std::string& config_path);

}  // namespace tolvex
