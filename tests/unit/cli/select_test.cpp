/*
 * Checks how select_device resolves a device spec against a list. Whole device node, name or
 * object path matches come first, then the last object path component, and the first device is the
 * fallback.
 */
#include <gtest/gtest.h>

#include "main/listing.h"

namespace tolvex {
namespace {

Device make(std::string path, std::string node, std::string name) {
  Device d;
  d.object_path = std::move(path);
  d.block_device = std::move(node);
  d.name = std::move(name);
  return d;
}

TEST(SelectDevice, WholeFieldsFirstThenLastPathComponentThenFirstDevice) {
  const std::vector<Device> devices = {
      make("/org/freedesktop/UDisks2/block_devices/sdb1", "/dev/sdb1", "KEY"),
      make("/org/freedesktop/UDisks2/block_devices/sdc1", "/dev/sdc1", "sdb1"),
      make("/org/freedesktop/UDisks2/block_devices/sdd1", "/dev/sdd1", "Photos"),
  };
  struct Case {
    const char* spec;
    const char* want_node;
  };
  // Matching is case-sensitive: "photos" misses "Photos" and, like "nothing" and the empty spec,
  // falls back to the first device.
  const Case cases[] = {
      {"", "/dev/sdb1"},
      {"/dev/sdd1", "/dev/sdd1"},
      {"Photos", "/dev/sdd1"},
      {"/org/freedesktop/UDisks2/block_devices/sdc1", "/dev/sdc1"},
      // The name of the second device beats the path component of the first.
      {"sdb1", "/dev/sdc1"},
      {"sdd1", "/dev/sdd1"},
      {"photos", "/dev/sdb1"},
      {"nothing", "/dev/sdb1"},
  };
  for (const auto& c : cases) {
    auto chosen = select_device(devices, c.spec);
    ASSERT_TRUE(chosen) << c.spec;
    EXPECT_EQ(chosen->block_device, c.want_node) << c.spec;
  }
  // An empty list yields no device, whatever the spec.
  EXPECT_FALSE(select_device({}, "anything"));
}

}  // namespace
}  // namespace tolvex
