#include "renderer/renderer.h"

#include <nlohmann/json.hpp>

#include "renderer/tooltip.h"
#include "util/utf8.h"

namespace tolvex {
namespace {

// Labels and mount paths are whatever bytes the device carries.
void make_valid_utf8(std::string& text) {
  if (!is_valid_utf8(text)) text = repair_utf8(text);
}

std::string json_line(const RenderOutput& out, const std::vector<std::string>& classes) {
  // Keys sit in a std::map, so they come out in byte order: alt, class,
  // text, tooltip. The texts are valid UTF-8 by now; `replace` only keeps
  // the writer from ever throwing.
  nlohmann::json j = nlohmann::json::object();
  j["alt"] = out.alt;
  j["class"] = classes;
  j["text"] = out.text;
  if (!out.tooltip.empty()) j["tooltip"] = out.tooltip;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

RenderOutput render_bar_output(const Config& config, const std::vector<Device>& all) {
  size_t shown = all.size();
  size_t left_out = 0;
  if (config.max_devices > 0 && static_cast<size_t>(config.max_devices) < all.size()) {
    shown = static_cast<size_t>(config.max_devices);
    left_out = all.size() - shown;
  }

  RenderOutput out;
  std::vector<std::string> classes{"storage"};
  if (shown == 0) {
    out.alt = "storage-empty";
    if (!config.hide_when_empty) out.text = config.icons.unmounted;
    make_valid_utf8(out.text);
    classes.push_back("empty");
    out.json_line = json_line(out, classes);
    return out;
  }

  // The bar shows one icon; states go to alt, class and the tooltip.
  out.text = config.icons.unmounted;
  out.tooltip = "Removable devices";
  bool any_mounted = false, any_read_only = false, any_locked = false;
  for (size_t i = 0; i < shown; ++i) {
    const Device& d = all[i];
    out.tooltip += "\n\xE2\x80\xA2 ";
    out.tooltip += format_tooltip_line(config, d);
    any_mounted |= d.mounted;
    any_read_only |= d.read_only;
    any_locked |= d.locked;
  }
  if (left_out > 0) out.tooltip += "\n+" + std::to_string(left_out) + " more";

  make_valid_utf8(out.text);
  make_valid_utf8(out.tooltip);

  out.alt = any_mounted ? "storage-mounted" : "storage-unmounted";
  if (any_mounted) classes.push_back("mounted");
  if (any_read_only) classes.push_back("readonly");
  if (any_locked) classes.push_back("encrypted");
  if (!any_mounted) classes.push_back("unmounted");
  out.json_line = json_line(out, classes);
  return out;
}

}  // namespace tolvex
