#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "device/device.h"

namespace tolvex {

// Stable: by lower-cased "name", "insertion" order, "size" (largest first)
// or, for "mount_time" and any other key, the most recently mounted first.
void sort_devices(std::vector<Device>& devices, std::string_view key);

namespace device_detail {

// Unicode lower case of a whole text; ill-formed UTF-8 becomes U+FFFD first.
std::string lower_case(std::string_view text);

// The order of sort_devices for every key but "name", which sorts by
// lower_case of the names.
bool compare_devices(std::string_view sort_key, const Device& a, const Device& b);

}  // namespace device_detail
}  // namespace tolvex
