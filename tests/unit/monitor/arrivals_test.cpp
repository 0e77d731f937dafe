/*
 * Tests fold_message, which folds a sequence of bus messages into an Arrivals record and the
 * tracked UDisks2 owner. make builds either a PropertiesChanged signal or a NameOwnerChanged
 * signal from a chosen sender. Each case starts with a fresh Arrivals and the owner ":1.7". Every
 * message sets `any`, but `change` is set only by a signal from the owner of that moment or by the
 * bus naming a new owner for kName.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../udisks/message_builder.h"
#include "monitor/message_stream.h"

namespace tolvex {
namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kName = "org.freedesktop.UDisks2";

// One message of a sequence: a change signal from `sender`, or (when
// `new_owner` is set) NameOwnerChanged of `name` from `sender`.
struct Step {
  const char* sender;
  // An empty string reports that the name was lost.
  const char* new_owner = nullptr;
  const char* name = kName;
};

MessagePtr make(const testing::OfflineBus& bus, const Step& step) {
  sd_bus_message* raw = nullptr;
  if (step.new_owner) {
    sd_bus_message_new_signal(bus.get(), &raw, "/org/freedesktop/DBus", kBus, "NameOwnerChanged");
    // The old owner is always left empty; fold_message takes the new owner from the third string.
    sd_bus_message_append(raw, "sss", step.name, "", step.new_owner);
  } else {
    sd_bus_message_new_signal(bus.get(), &raw, "/org/freedesktop/UDisks2/block_devices/sdb",
                              "org.freedesktop.DBus.Properties", "PropertiesChanged");
  }
  MessagePtr m(raw);
  sd_bus_message_set_sender(m.get(), step.sender);
  testing::OfflineBus::finish(m.get());
  return m;
}

// In "new owner named, then the old one", ":1.7"'s signal after ":1.8" is named no longer counts,
// but the announcement already did. A NameOwnerChanged sent by ":1.9" or about another name
// changes neither `change` nor the owner.
TEST(Arrivals, EachChangeIsJudgedByTheOwnerOfItsMoment) {
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool change;
    const char* owner;  // after the sequence
  } cases[] = {
      {"junk only", {{":1.9"}, {":1.9"}}, false, ":1.7"},
      {"the owner", {{":1.9"}, {":1.7"}, {":1.9"}}, true, ":1.7"},
      // The bus naming an owner, or none, is itself a change: the tree went
      // with the old owner.
      {"a new owner alone", {{kBus, ":1.8"}}, true, ":1.8"},
      {"the name lost alone", {{kBus, ""}}, true, ""},
      {"old owner, then the bus names a new one", {{":1.7"}, {kBus, ":1.8"}}, true, ":1.8"},
      {"new owner named, then the old one", {{kBus, ":1.8"}, {":1.7"}}, true, ":1.8"},
      {"gone and back, then the newest", {{kBus, ""}, {kBus, ":1.9"}, {":1.9"}}, true, ":1.9"},
      {"a forged announcement", {{":1.9", ":1.9"}, {":1.9"}}, false, ":1.7"},
      {"another name's owner", {{kBus, ":1.9", "org.example.Other"}, {":1.9"}}, false, ":1.7"},
  };
  testing::OfflineBus bus;
  for (const auto& c : cases) {
    Arrivals arrivals;
    std::string owner = ":1.7";
    for (const Step& step : c.steps) {
      MessagePtr m = make(bus, step);
      fold_message(arrivals, owner, m.get());
    }
    EXPECT_TRUE(arrivals.any) << c.what;
    EXPECT_EQ(arrivals.change, c.change) << c.what;
    EXPECT_EQ(owner, c.owner) << c.what;
  }
}

TEST(Arrivals, AnOwnerChangeWithAnotherBodyIsOnlyAMessage) {
  testing::OfflineBus bus;
  sd_bus_message* raw = nullptr;
  sd_bus_message_new_signal(bus.get(), &raw, "/org/freedesktop/DBus", kBus, "NameOwnerChanged");
  // The body is "su" instead of three strings, so it is no owner change: the owner stays ":1.7"
  // and `change` stays false, though `any` is set.
  sd_bus_message_append(raw, "su", kName, 7u);
  MessagePtr m(raw);
  sd_bus_message_set_sender(m.get(), kBus);
  testing::OfflineBus::finish(m.get());
  Arrivals arrivals;
  std::string owner = ":1.7";
  fold_message(arrivals, owner, m.get());
  EXPECT_TRUE(arrivals.any);
  EXPECT_FALSE(arrivals.change);
  EXPECT_EQ(owner, ":1.7");
}

}  // namespace
}  // namespace tolvex
