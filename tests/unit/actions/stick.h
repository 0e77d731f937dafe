#pragma once
#include <string>
#include <utility>

#include "device/device.h"

namespace tolvex::testing {

// A stick's partition as the device calls see it: `cleartext` is the path
// of its unlocked side, or empty.
inline Device stick(std::string cleartext) {
  Device d;
  d.object_path = "/org/freedesktop/UDisks2/block_devices/sdb1";
  d.drive_path = "/org/freedesktop/UDisks2/drives/Stick";
  d.cleartext_path = std::move(cleartext);
  return d;
}

}  // namespace tolvex::testing
