#include <gtest/gtest.h>

#include "../udisks/message_builder.h"
#include "monitor/watch.h"

namespace tolvex {
namespace {

constexpr const char* kOwner = ":1.7";

TEST(ChangeSignal, SenderAndKind) {
  const struct {
    const char* sender;  // nullptr: none
    const char* interface;
    const char* member;
    bool want;
  } cases[] = {
      {kOwner, "org.freedesktop.DBus.Properties", "PropertiesChanged", true},
      {kOwner, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded", true},
      {kOwner, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", true},
      {":1.8", "org.freedesktop.DBus.Properties", "PropertiesChanged", false},
      {"org.freedesktop.UDisks2", "org.freedesktop.DBus.Properties", "PropertiesChanged", false},
      {nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", false},
      {kOwner, "org.freedesktop.DBus.Properties", "InterfacesAdded", false},
      {kOwner, "org.freedesktop.DBus.ObjectManager", "PropertiesChanged", false},
      {kOwner, "org.freedesktop.DBus.ObjectManagerX", "InterfacesAdded", false},
      {kOwner, "org.freedesktop.UDisks2.Job", "Completed", false},
  };
  testing::OfflineBus bus;
  for (const auto& c : cases) {
    sd_bus_message* raw = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(bus.get(), &raw, "/org/freedesktop/UDisks2/x", c.interface,
                                        c.member),
              0);
    MessagePtr m(raw);
    if (c.sender) {
      ASSERT_GE(sd_bus_message_set_sender(m.get(), c.sender), 0);
    }
    testing::OfflineBus::finish(m.get());
    EXPECT_EQ(is_udisks_change_signal(m.get(), kOwner), c.want)
        << (c.sender ? c.sender : "-") << " " << c.interface << " " << c.member;
  }
}

TEST(ChangeSignal, NothingCountsWithoutAnOwner) {
  testing::OfflineBus bus;
  sd_bus_message* raw = nullptr;
  ASSERT_GE(sd_bus_message_new_signal(bus.get(), &raw, "/o", "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged"),
            0);
  MessagePtr m(raw);
  ASSERT_GE(sd_bus_message_set_sender(m.get(), ":1.7"), 0);
  testing::OfflineBus::finish(m.get());
  EXPECT_FALSE(is_udisks_change_signal(m.get(), ""));
  EXPECT_TRUE(is_udisks_change_signal(m.get(), ":1.7"));
}

}  // namespace
}  // namespace tolvex
