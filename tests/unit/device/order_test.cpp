#include "device/order.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

Device make(const char* path, uint64_t seq, const char* name, uint64_t capacity,
            int64_t mounted_since) {
  Device d;
  d.object_path = path;
  d.insertion_seq = seq;
  d.name = name;
  d.capacity = capacity;
  d.mounted = mounted_since != 0;
  d.mounted_since = mounted_since;
  return d;
}

std::string order(std::vector<Device> devices, std::string_view key) {
  sort_devices(devices, key);
  std::string out;
  for (const auto& d : devices) out += d.object_path;
  return out;
}

TEST(SortDevices, OrdersByKey) {
  // Listed in a deliberately jumbled order; the letters are the object paths.
  const std::vector<Device> devices = {
      make("a", 3, "beta", 500, 0),    make("b", 1, "Alpha", 500, 200),
      make("c", 0, "gamma", 900, 100), make("d", 2, "ALPHA", 100, 200),
      make("e", 4, "Émile", 900, -7),
  };
  struct Case {
    const char* key;
    const char* expected;
  } cases[] = {
      {"insertion", "cbdae"},
      // "Alpha" and "ALPHA" tie and keep their order; "émile" sorts after ASCII by bytes.
      {"name", "bdace"},
      // Larger first, equal capacities by sequence.
      {"size", "cebad"},
      // Mounted first, latest first, ties by sequence; a negative time is still mounted.
      {"mount_time", "bdcea"},
      {"Name", "bdcea"},
      {"", "bdcea"},
      {"whatever", "bdcea"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(devices, c.key), c.expected) << "key " << c.key;
  }
}

TEST(SortDevices, IsAStrictOrder) {
  const Device x = make("x", 1, "Same", 10, 50);
  const Device y = make("y", 1, "same", 10, 50);
  for (const char* key : {"insertion", "size", "mount_time"}) {
    EXPECT_FALSE(device_detail::compare_devices(key, x, x)) << key;
    EXPECT_FALSE(device_detail::compare_devices(key, x, y)) << key;
    EXPECT_FALSE(device_detail::compare_devices(key, y, x)) << key;
  }
  // By name, ties keep their order whichever comes first.
  EXPECT_EQ(order({x, y}, "name"), "xy");
  EXPECT_EQ(order({y, x}, "name"), "yx");
  // Equal under Unicode lower case, not merely ASCII.
  EXPECT_EQ(order({make("p", 0, "ÉTÉ", 0, 0), make("q", 0, "été", 0, 0)}, "name"), "pq");
  EXPECT_EQ(order({make("q", 0, "été", 0, 0), make("p", 0, "ÉTÉ", 0, 0)}, "name"), "qp");
  // A proper prefix is smaller.
  EXPECT_EQ(order({make("q", 0, "usb2", 0, 0), make("p", 0, "USB", 0, 0)}, "name"), "pq");
  EXPECT_EQ(order({make("p", 0, "USB", 0, 0), make("q", 0, "usb2", 0, 0)}, "name"), "pq");
}

}  // namespace
}  // namespace tolvex
