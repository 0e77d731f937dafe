/*
 * Builds the ordered lists of configuration and theme files. Each list starts with a fixed system
 * directory, then adds the user's directory taken from the environment, then the given config path
 * or, for themes, that path's parent directory. An environment value that is unset or empty counts
 * as absent; any other value passes through repair_utf8 before use.
 */
#include "config/paths.h"

#include <cstdlib>

#include "util/utf8.h"

namespace tolvex {
namespace {

constexpr const char* kSystemDir = "/etc/tolvex-storage";

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so an empty XDG_CONFIG_HOME falls back to HOME.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return repair_utf8(value);
}

// The path without its last component; trailing slashes are no component.
// Empty for a bare name or the root itself.
std::string parent_directory(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // Example: "a.json" has no slash and "/" is the root, so both give empty; "/etc//x" gives
  // "/etc", and "/x" gives "/".
  if (slash == std::string_view::npos || path == "/") return {};
  std::string_view parent = path.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? std::string("/") : std::string(parent);
}

}  // namespace

std::optional<std::string> user_config_dir() {
  if (auto xdg = env_value("XDG_CONFIG_HOME")) return *xdg + "/tolvex-storage";
  if (auto home = env_value("HOME")) return *home + "/.config/tolvex-storage";
  return std::nullopt;
}

std::vector<std::string> list_theme_paths(const std::string& config_path) {
  std::vector<std::string> paths{std::string(kSystemDir) + "/theme.css"};
  if (auto dir = user_config_dir()) paths.push_back(*dir + "/theme.css");
  if (!config_path.empty()) {
    std::string parent = parent_directory(config_path);
    // A bare file name has no parent directory, so no third theme path is added for it.
    if (!parent.empty()) paths.push_back(parent + "/theme.css");
  }
  return paths;
}

std::vector<std::string> config_candidates(const std::string& config_path) {
  std::vector<std::string> paths{std::string(kSystemDir) + "/config.json"};
  if (auto dir = user_config_dir()) paths.push_back(*dir + "/config.json");
  if (!config_path.empty()) paths.push_back(config_path);
  return paths;
}

}  // namespace tolvex
