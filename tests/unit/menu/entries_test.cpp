#include "menu/entries.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

const std::string kDot = "\xC2\xB7";

struct Flags {
  bool mounted = false;
  bool encrypted = false;
  bool locked = false;
  bool ejectable = false;
  bool power_off = false;
};

Device make_device(const std::string& name, Flags flags) {
  Device device;
  device.name = name;
  device.mounted = flags.mounted;
  device.encrypted = flags.encrypted;
  device.locked = flags.locked;
  device.ejectable = flags.ejectable;
  device.can_power_off = flags.power_off;
  return device;
}

std::vector<std::string> action_labels(const Device& device) {
  std::vector<std::string> labels;
  for (const MenuEntry& entry : build_menu_entries({device})) {
    labels.push_back(entry.label.substr(entry.label.find(kDot) + kDot.size() + 2));
  }
  return labels;
}

TEST(MenuEntries, OfferedActionsFollowTheDeviceState) {
  using L = std::vector<std::string>;
  struct Case {
    const char* what;
    Flags flags;
    L labels;
  };
  const std::vector<Case> cases = {
      {"mounted, ejectable, can power off",
       {.mounted = true, .ejectable = true, .power_off = true},
       {"Unmount", "Eject", "Power Off", "Copy path"}},
      {"unmounted", {}, {"Open", "Mount"}},
      {"unmounted, ejectable, can power off",
       {.ejectable = true, .power_off = true},
       {"Open", "Mount", "Eject", "Power Off"}},
      {"locked", {.encrypted = true, .locked = true}, {"Unlock"}},
      {"locked, ejectable",
       {.encrypted = true, .locked = true, .ejectable = true},
       {"Unlock", "Eject"}},
      {"unlocked and mounted",
       {.mounted = true, .encrypted = true, .ejectable = true, .power_off = true},
       {"Unmount", "Lock", "Eject", "Power Off", "Copy path"}},
      // Lock is offered only while the cleartext side is mounted.
      {"unlocked, not mounted", {.encrypted = true}, {"Open", "Mount"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(action_labels(make_device("d", c.flags)), c.labels) << c.what;
  }
}

TEST(MenuEntries, LabelsIndicesAndActionsAcrossDevices) {
  std::vector<Device> devices = {make_device("KEY", {.mounted = true}),
                                 make_device("KEY", {.encrypted = true, .locked = true})};
  std::vector<MenuEntry> entries = build_menu_entries(devices);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "KEY  " + kDot + "  Unmount");
  EXPECT_EQ(entries[0].device_index, 0u);
  EXPECT_EQ(entries[0].action, DeviceAction::Unmount);
  EXPECT_EQ(entries[1].action, DeviceAction::CopyPath);
  EXPECT_EQ(entries[2].label, "KEY  " + kDot + "  Unlock");
  EXPECT_EQ(entries[2].device_index, 1u);
  EXPECT_EQ(entries[2].action, DeviceAction::Unlock);
  EXPECT_EQ(collect_entry_labels(entries),
            (std::vector<std::string>{"KEY  " + kDot + "  Unmount", "KEY  " + kDot + "  Copy path",
                                      "KEY  " + kDot + "  Unlock"}));
  EXPECT_TRUE(build_menu_entries({}).empty());
}

TEST(DeviceLines, OptionalPartsAreLeftOut) {
  Device full = make_device("KEY", {.mounted = true});
  full.fs_type = "ext4";
  full.capacity = 15'500'000'000;
  full.mount_point = "/run/media/u/KEY";
  Device bare = make_device("sdc", {});
  Device locked = make_device("Vault", {.encrypted = true, .locked = true});
  locked.capacity = 999;
  locked.fs_type = "crypto_LUKS";
  const std::string sep = " " + kDot + " ";
  EXPECT_EQ(format_device_line(full), "KEY  " + kDot + "  ext4" + sep + "15.5 GB" + sep +
                                          "mounted" + sep + "/run/media/u/KEY");
  EXPECT_EQ(format_device_line(bare), "sdc  " + kDot + "  available");
  EXPECT_EQ(format_device_line(locked),
            "Vault  " + kDot + "  crypto_LUKS" + sep + "999 B" + sep + "locked");
  EXPECT_EQ(collect_device_lines({bare, locked}),
            (std::vector<std::string>{format_device_line(bare), format_device_line(locked)}));
}

TEST(LauncherCommand, FlagsJoinedByOneBlank) {
  Config config;
  EXPECT_EQ(launcher_command(config), "rofi -dmenu -i -p Storage");
  config.menu = "fuzzel";
  config.menu_flags = "";
  EXPECT_EQ(launcher_command(config), "fuzzel");
  config.menu = "wofi --dmenu";
  config.menu_flags = "-p 'Pick one' | head -n1";
  EXPECT_EQ(launcher_command(config), "wofi --dmenu -p 'Pick one' | head -n1");
}

TEST(AnswerMatching, TrimmedAnswerEqualsAWholeLine) {
  const std::vector<std::string> lines = {"alpha", "beta", " gamma", "beta", "delta\t", "x\x0c"};
  struct Case {
    std::string answer;
    std::optional<size_t> chosen;
  };
  const std::vector<Case> cases = {
      {"alpha\n", 0},
      {" \t\r\nbeta\r\n\n", 1},  // the first of two equal lines
      {"alpha\nbeta\n", std::nullopt},
      {"", std::nullopt},
      {" \n\t\r", std::nullopt},
      {"alph", std::nullopt},
      {"ALPHA", std::nullopt},
      // Lines with blanks at their ends can never equal a trimmed answer.
      {" gamma", std::nullopt},
      {"delta\t", std::nullopt},
      // A form feed is no blank: it stays and matches.
      {"x\x0c\n", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_answer(c.answer, lines), c.chosen) << '"' << c.answer << '"';
  }
  EXPECT_EQ(match_answer("alpha", {}), std::nullopt);
}

}  // namespace
}  // namespace tolvex
