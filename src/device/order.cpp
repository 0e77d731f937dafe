#include "device/order.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>

namespace tolvex {
namespace device_detail {

std::string lower_case(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the order the same under a Turkish or Lithuanian session.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool compare_devices(std::string_view sort_key, const Device& a, const Device& b) {
  if (sort_key == "insertion") return a.insertion_seq < b.insertion_seq;
  if (sort_key == "size") {
    if (a.capacity != b.capacity) return a.capacity > b.capacity;
    return a.insertion_seq < b.insertion_seq;
  }
  // "mount_time" and every unknown key: the most recently mounted first.
  if (a.mounted != b.mounted) return a.mounted;
  if (a.mounted && a.mounted_since != b.mounted_since) return a.mounted_since > b.mounted_since;
  return a.insertion_seq < b.insertion_seq;
}

}  // namespace device_detail

void sort_devices(std::vector<Device>& devices, std::string_view key) {
  if (key != "name") {
    std::stable_sort(devices.begin(), devices.end(), [key](const Device& a, const Device& b) {
      return device_detail::compare_devices(key, a, b);
    });
    return;
  }
  // Lower-case each name once rather than on every comparison.
  std::vector<std::string> keys;
  keys.reserve(devices.size());
  for (const auto& d : devices) keys.push_back(device_detail::lower_case(d.name));
  std::vector<size_t> order(devices.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<Device> sorted;
  sorted.reserve(devices.size());
  for (size_t i : order) sorted.push_back(std::move(devices[i]));
  devices = std::move(sorted);
}

}  // namespace tolvex
