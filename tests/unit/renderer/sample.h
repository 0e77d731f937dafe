/*
 * Shared renderer fixtures: a config with one-letter icons and a chosen tooltip format, and one
 * fixed device whose fields the expected texts spell out.
 */
#pragma once
#include "config/config.h"
#include "device/device.h"

namespace tolvex::testing {

// One-letter icons keep expected texts readable.
inline Config plain_config(std::string tooltip_format = "{name}") {
  Config c;
  // Tests expect M for mounted, U for unmounted, E for locked and R for read-only.
  c.icons = {"M", "U", "E", "R"};
  c.tooltip_format = std::move(tooltip_format);
  return c;
}

inline Device data_stick(bool mounted = true) {
  Device d;
  d.object_path = "/org/freedesktop/UDisks2/block_devices/sdb1";
  d.block_device = "/dev/sdb1";
  d.name = "DATA";
  d.vendor = "Kingston";
  d.model = "DataTraveler";
  d.fs_type = "ext4";
  d.capacity = 31'900'000'000;
  // An unmounted device keeps no mount point and zero used and free, which the default tooltip
  // shows as 0 B.
  if (mounted) {
    d.mount_point = "/run/media/u/DATA";
    d.mounted = true;
    d.used = 1'000'000'000;
    d.free = 30'900'000'000;
  }
  return d;
}

}  // namespace tolvex::testing
