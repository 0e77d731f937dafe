#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "device/device.h"

namespace tolvex {

// The device the user's word names; an empty word names the first one.
// Nothing for an empty list or a word that matches no device.
std::optional<Device> select_device(const std::vector<Device>& devices, std::string_view spec);
int print_device_list(const std::vector<Device>& devices);

}  // namespace tolvex
