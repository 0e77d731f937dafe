#include "actions/device_calls.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

Device stick(std::string cleartext) {
  Device d;
  d.object_path = "/org/freedesktop/UDisks2/block_devices/sdb1";
  d.drive_path = "/org/freedesktop/UDisks2/drives/Stick";
  d.cleartext_path = std::move(cleartext);
  return d;
}

TEST(FilesystemTarget, UsesCleartextUnlessUnset) {
  EXPECT_EQ(filesystem_target(stick("")), stick("").object_path);
  EXPECT_EQ(filesystem_target(stick("/a")), "/a");
  EXPECT_EQ(filesystem_target(stick("/org/freedesktop/UDisks2/block_devices/dm_2d0")),
            "/org/freedesktop/UDisks2/block_devices/dm_2d0");
}

}  // namespace
}  // namespace tolvex
