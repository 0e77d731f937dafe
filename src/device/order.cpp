#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "device/device.h"
#include "device/device_internal.h"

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

}  // namespace device_detail

bool compare_devices(std::string_view sort_key, const Device& a, const Device& b) {
  if (sort_key == "insertion") return a.insertion_seq < b.insertion_seq;
  if (sort_key == "name") {
    return device_detail::lower_case(a.name) < device_detail::lower_case(b.name);
  }
  if (sort_key == "size") {
    if (a.capacity != b.capacity) return a.capacity > b.capacity;
    return a.insertion_seq < b.insertion_seq;
  }
  // "mount_time" and every unknown key: the most recently mounted first.
  if (a.mounted != b.mounted) return a.mounted;
  if (a.mounted && a.mounted_since != b.mounted_since) return a.mounted_since > b.mounted_since;
  return a.insertion_seq < b.insertion_seq;
}

}  // namespace tolvex
