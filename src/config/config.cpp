#include "config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "config/comments.h"
#include "config/config_text.h"
#include "config/json_reader.h"
#include "config/paths.h"
#include "util/fd.h"
#include "util/message.h"
#include "util/utf8.h"

namespace tolvex {
namespace {

using nlohmann::json;

void take_bool(const json& object, const char* key, bool& field) {
  auto it = object.find(key);
  if (it != object.end() && it->is_boolean()) field = it->get<bool>();
}

void take_text(const json& object, const char* key, std::string& field) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) field = it->get<std::string>();
}

void take_max_devices(const json& object, int32_t& field) {
  auto it = object.find("max_devices");
  if (it == object.end()) return;
  if (auto value = low_32_bits(*it)) field = *value;
}

// The order matters: "open_command" comes before "file_manager_command", so
// a file holding both keeps the latter.
void apply_object(Config& config, const json& object) {
  take_bool(object, "hide_when_empty", config.hide_when_empty);
  take_bool(object, "show_hidden", config.show_hidden);
  take_max_devices(object, config.max_devices);
  take_text(object, "sort", config.sort);
  take_text(object, "tooltip_format", config.tooltip_format);
  take_text(object, "open_command", config.file_manager_command);
  take_text(object, "file_manager_command", config.file_manager_command);
  take_text(object, "unlock_command", config.unlock_command);
  take_text(object, "mode", config.mode);
  take_text(object, "menu", config.menu);
  take_text(object, "menu_flags", config.menu_flags);
  auto icons = object.find("icons");
  if (icons != object.end() && icons->is_object()) {
    take_text(*icons, "mounted", config.icons.mounted);
    take_text(*icons, "unmounted", config.icons.unmounted);
    take_text(*icons, "encrypted", config.icons.encrypted);
    take_text(*icons, "read_only", config.icons.read_only);
  }
}

}  // namespace

std::optional<std::string> read_config_file(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly for ever.
  // Reads block again afterwards: a pipe whose writer is there gets its text.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = file.get();
  if (fd < 0) return std::nullopt;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return std::nullopt;
  // One byte past the limit is enough to know a file is too long, also for
  // one that never ends (/dev/zero).
  std::string text;
  char buffer[65536];
  while (text.size() <= kMaxConfigBytes) {
    size_t want = std::min(sizeof buffer, kMaxConfigBytes + 1 - text.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // a directory fails here with EISDIR
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  if (text.size() > kMaxConfigBytes) return std::nullopt;
  return text;
}

std::optional<std::string> apply_config_text(Config& config, std::string_view text) {
  json value;
  if (auto error = read_json(strip_json_comments(text), value)) return error;
  if (value.is_object()) apply_object(config, value);
  return std::nullopt;
}

void apply_config_files(Config& config, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    auto text = read_config_file(path);
    if (!text || !is_valid_utf8(*text)) continue;
    if (auto error = apply_config_text(config, *text)) {
      print_message("ignoring invalid config " + path + ": " + *error);
    }
  }
}

Config load_config(const std::string& config_path) {
  Config config;
  apply_config_files(config, config_candidates(config_path));
  return config;
}

}  // namespace tolvex
