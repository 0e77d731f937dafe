/*
 * Tests three sd-bus message checks on messages built on an OfflineBus and finished before use.
 * is_udisks_change_signal accepts PropertiesChanged, InterfacesAdded or InterfacesRemoved only
 * from the given owner's unique name. udisks_owner_change reads a NameOwnerChanged only when the
 * bus daemon sent it about udisks::kBusName. name_owner_from_reply takes the owner from a
 * GetNameOwner reply. The last two return nullopt when they reject.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "../udisks/message_builder.h"
#include "monitor/watch.h"
#include "udisks/service.h"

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
  // An empty owner matches no sender, so nothing counts until an owner is known.
  EXPECT_FALSE(is_udisks_change_signal(m.get(), ""));
  EXPECT_TRUE(is_udisks_change_signal(m.get(), ":1.7"));
}

// A signal from `sender` with the body written by `body`.
MessagePtr signal_with(const testing::OfflineBus& bus, const char* sender, const char* interface,
                       const char* member, const std::function<int(sd_bus_message*)>& body) {
  sd_bus_message* raw = nullptr;
  // Returns nullptr at the first failure, so the caller's ASSERT_TRUE catches a body that could
  // not be written.
  if (sd_bus_message_new_signal(bus.get(), &raw, "/org/freedesktop/DBus", interface, member) < 0)
    return nullptr;
  MessagePtr m(raw);
  // A null sender skips set_sender and leaves the message without a sender.
  if (sender && sd_bus_message_set_sender(m.get(), sender) < 0) return nullptr;
  if (body(m.get()) < 0) return nullptr;
  testing::OfflineBus::finish(m.get());
  return m;
}

TEST(OwnerChange, OnlyTheBusReportsTheServiceOwner) {
  constexpr const char* kBus = "org.freedesktop.DBus";
  auto names = [](const char* name, const char* old_owner, const char* new_owner) {
    return [=](sd_bus_message* m) {
      return sd_bus_message_append(m, "sss", name, old_owner, new_owner);
    };
  };
  // Only the first three strings are read, so an extra argument still gives ":1.9". Too few
  // arguments, a wrong third type or an empty body give nullopt. "vanished" gives an empty owner,
  // which differs from nullopt.
  const struct {
    const char* what;
    const char* sender;
    const char* interface;
    const char* member;
    std::function<int(sd_bus_message*)> body;
    std::optional<std::string> want;
  } cases[] = {
      {"appeared", kBus, kBus, "NameOwnerChanged", names(udisks::kBusName, "", ":1.9"), ":1.9"},
      {"vanished", kBus, kBus, "NameOwnerChanged", names(udisks::kBusName, ":1.9", ""), ""},
      {"extra argument", kBus, kBus, "NameOwnerChanged",
       [](sd_bus_message* m) {
         return sd_bus_message_append(m, "ssst", udisks::kBusName, "", ":1.9", uint64_t{7});
       },
       ":1.9"},
      {"another name", kBus, kBus, "NameOwnerChanged", names("org.example.X", "", ":1.9"),
       std::nullopt},
      {"forged by a peer", ":1.5", kBus, "NameOwnerChanged", names(udisks::kBusName, "", ":1.5"),
       std::nullopt},
      {"no sender", nullptr, kBus, "NameOwnerChanged", names(udisks::kBusName, "", ":1.5"),
       std::nullopt},
      {"other member", kBus, kBus, "NameAcquired", names(udisks::kBusName, "", ":1.5"),
       std::nullopt},
      {"other interface", kBus, "org.example.DBus", "NameOwnerChanged",
       names(udisks::kBusName, "", ":1.5"), std::nullopt},
      {"two arguments", kBus, kBus, "NameOwnerChanged",
       [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", udisks::kBusName, ""); },
       std::nullopt},
      {"mistyped", kBus, kBus, "NameOwnerChanged",
       [](sd_bus_message* m) {
         return sd_bus_message_append(m, "sso", udisks::kBusName, "", "/x");
       },
       std::nullopt},
      {"empty body", kBus, kBus, "NameOwnerChanged", [](sd_bus_message*) { return 0; },
       std::nullopt},
  };
  testing::OfflineBus bus;
  for (const auto& c : cases) {
    MessagePtr m = signal_with(bus, c.sender, c.interface, c.member, c.body);
    ASSERT_TRUE(m) << c.what;
    EXPECT_EQ(udisks_owner_change(m.get()), c.want) << c.what;
    // Left rewound: whoever reads the message next reads it from the start.
    EXPECT_EQ(udisks_owner_change(m.get()), c.want) << c.what;
  }
}

// Replies are built from one GetNameOwner call. Only a single-string body yields an owner, while
// an empty body, a "u" body and an error reply give nullopt.
TEST(OwnerChange, GetNameOwnerReply) {
  testing::OfflineBus bus;
  MessagePtr call = bus.method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "GetNameOwner");
  ASSERT_TRUE(call);
  auto reply = [&](const std::function<int(sd_bus_message*)>& body) {
    MessagePtr m = testing::OfflineBus::method_return(call.get());
    if (m && body(m.get()) < 0) m.reset();
    if (m) testing::OfflineBus::finish(m.get());
    return m;
  };
  MessagePtr named = reply([](sd_bus_message* m) { return sd_bus_message_append(m, "s", ":1.4"); });
  MessagePtr empty = reply([](sd_bus_message*) { return 0; });
  MessagePtr mistyped = reply([](sd_bus_message* m) { return sd_bus_message_append(m, "u", 4u); });
  MessagePtr error = testing::OfflineBus::error_reply(
      call.get(), "org.freedesktop.DBus.Error.NameHasNoOwner", "no owner");
  ASSERT_TRUE(named && empty && mistyped && error);
  // The error reply does not go through `reply`, so it is finished here.
  testing::OfflineBus::finish(error.get());
  EXPECT_EQ(name_owner_from_reply(named.get()), ":1.4");
  EXPECT_EQ(name_owner_from_reply(empty.get()), std::nullopt);
  EXPECT_EQ(name_owner_from_reply(mistyped.get()), std::nullopt);
  EXPECT_EQ(name_owner_from_reply(error.get()), std::nullopt);
}

}  // namespace
}  // namespace tolvex
