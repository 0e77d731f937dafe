/*
 * Tests select_device on three devices. A spec that equals a whole object path, block node or name
 * picks that device, and a spec can also match the last component of an object path. A word that
 * matches nothing picks no device, and an empty list never yields a device.
 */
#include <gtest/gtest.h>

#include "main/listing.h"

namespace tolvex {
namespace {

// Fills only the three fields select_device compares and leaves the rest of the Device at its
// defaults.
Device make(std::string path, std::string node, std::string name) {
  Device d;
  d.object_path = std::move(path);
  d.block_device = std::move(node);
  d.name = std::move(name);
  return d;
}

TEST(SelectDevice, WholeFieldsFirstThenLastPathComponent) {
  const std::vector<Device> devices = {
      make("/org/freedesktop/UDisks2/block_devices/sdb1", "/dev/sdb1", "KEY"),
      make("/org/freedesktop/UDisks2/block_devices/sdc1", "/dev/sdc1", "sdb1"),
      make("/org/freedesktop/UDisks2/block_devices/sdd1", "/dev/sdd1", "Photos"),
  };
  struct Case {
    const char* spec;
    const char* want_node;
  };
  // "sdb1" is the first device's last path component and also the second device's whole name. It
  // picks /dev/sdc1, so whole fields are tried across every device before any component. An empty
  // spec picks the first device.
  const Case cases[] = {
      {"", "/dev/sdb1"},
      {"/dev/sdd1", "/dev/sdd1"},
      {"Photos", "/dev/sdd1"},
      {"/org/freedesktop/UDisks2/block_devices/sdc1", "/dev/sdc1"},
      // The name of the second device beats the path component of the first.
      {"sdb1", "/dev/sdc1"},
      {"sdd1", "/dev/sdd1"},
      // A word that names nothing chooses nothing: no guessing, no folding.
      {"photos", nullptr},
      {"nothing", nullptr},
      {"/dev/sdb", nullptr},
      {"block_devices/sdb1", nullptr},
  };
  for (const auto& c : cases) {
    auto chosen = select_device(devices, c.spec);
    if (c.want_node == nullptr) {
      EXPECT_FALSE(chosen) << c.spec;
      continue;
    }
    ASSERT_TRUE(chosen) << c.spec;
    EXPECT_EQ(chosen->block_device, c.want_node) << c.spec;
  }
  EXPECT_FALSE(select_device({}, "anything"));
  EXPECT_FALSE(select_device({}, ""));
}

}  // namespace
}  // namespace tolvex
