#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex {

struct IconSet {
  std::string mounted = "\xEF\x82\xA0";
  std::string unmounted = "\xEF\x82\xA0";
  std::string encrypted = "\xEF\x80\xA3";
  std::string read_only = "\xEF\x80\xA3";
};

struct Config {
  std::string sort = "mount_time";
  std::string tooltip_format =
      "{name}\n{state}\n{fs} \xC2\xB7 {capacity}\n{used} used \xC2\xB7 {free} free\n{mount}";
  std::string file_manager_command = "xdg-open";
  std::string unlock_command = "kitty -e";
  std::string mode = "rofi";
  std::string menu = "rofi";
  std::string menu_flags = "-dmenu -i -p Storage";
  IconSet icons;
  int32_t max_devices = 0;
  bool hide_when_empty = true;
  bool show_hidden = false;
};

// Defaults, then the system file, the user's file and `config_path` in turn.
// Never fails; an unparsable file costs one line on standard error.
Config load_config(const std::string& config_path);

}  // namespace tolvex
