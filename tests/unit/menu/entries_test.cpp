/*
 * Tests how device state becomes menu text. build_menu_entries turns each device's flags into an
 * ordered list of labelled actions, and format_device_line and collect_device_lines give one
 * status line per device. launcher_line flattens control characters, launcher_command joins the
 * menu and its flags, and match_answer maps a launcher's answer back to exactly one line. Lines or
 * labels that would be equal get the device's block node added, and the tests feed every line back
 * through match_answer to prove each one can be chosen.
 */
#include "menu/entries.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

// Separates a device's name from the rest in every label and line; action_labels skips its byte
// length, not a character count.
const std::string kDot = "\xC2\xB7";

// Device state for make_device; the tests use designated initializers to set only the flags that
// are true.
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
    // Every built label holds kDot, so this cuts off the name, the separator and the two blanks
    // after it. For example, "d  " + kDot + "  Mount" leaves "Mount".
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
  // Unlock, or Open and Mount, or Unmount come first, then Lock, Eject and Power Off, with Copy
  // path last and only while mounted. A locked device never gets Open or Mount.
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
  // Both devices are named "KEY", so device_index tells their entries apart. The mounted one gives
  // Unmount and Copy path, the locked one gives only Unlock, which makes three entries.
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

// A line is the name, two blanks, kDot, two blanks, then the parts joined by " kDot ". fs_type,
// size and mount point are left out when unset, and the state word is mounted, locked or
// available. Sizes use decimal units: 15'500'000'000 bytes prints as "15.5 GB" and 999 as "999 B".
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

TEST(LauncherLine, LineBreaksAndTabsAreBlanksAndTheEndsTrimmed) {
  // Each \n, \r and \t becomes one blank, so "a\r\nb\tc" gives "a  b c" with two blanks. Then the
  // blanks at both ends are trimmed while inner runs stay.
  const std::pair<std::string, std::string> cases[] = {
      {"MY\nSTICK", "MY STICK"},    {"a\r\nb\tc", "a  b c"}, {" \tKEY  \r\n", "KEY"},
      {"  in  side  ", "in  side"}, {"\n\r\t ", ""},         {"x\x0c", "x\x0c"},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(launcher_line(text), line) << text;
}

// Adds the block node that equal lines and labels get in parentheses.
Device named(const std::string& name, const std::string& block, Flags flags = {}) {
  Device device = make_device(name, flags);
  device.block_device = block;
  return device;
}

// Every device's lines, in order, for `devices` and for `menu`.
struct LinesCase {
  const char* what;
  std::vector<Device> devices;
  // Expected output of collect_device_lines for `devices`.
  std::vector<std::string> device_lines;
  // Expected output of collect_entry_labels, the labels of every device in order.
  std::vector<std::string> entry_labels;
};

TEST(EqualLines, TheirDevicesCarryTheirBlockNodes) {
  const std::string dot = "  " + kDot + "  ";
  // Prefixes each action with the name and the separator, which gives one device's expected
  // labels.
  auto menu = [&](const std::string& name, std::vector<std::string> actions) {
    for (std::string& a : actions) a = name + dot + a;
    return actions;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Flags mounted{.mounted = true, .ejectable = true};
  const Flags ejectable{.ejectable = true};
  Device mounted_usb = named("USB", "/dev/sdx1", mounted);
  // launcher_line trims only the ends of the whole line, so this blank at the line's end goes and
  // the line ends "/media/USB".
  mounted_usb.mount_point = "/media/USB ";  // its trailing blank is dropped
  Device big_usb = named("USB", "/dev/sdy1");
  big_usb.capacity = 2000;
  // In the last case the whole line " PAD\t  kDot  available" is flattened: the leading blank is
  // trimmed and the tab becomes an inner blank, which gives "PAD " + dot. The second and third
  // cases leave their device lines unmarked because those differ, but their labels such as "USB
  // kDot  Mount" would be equal, so every label gets its node.
  const std::vector<LinesCase> cases = {
      {"two equal names, a third device as it was",
       {named("USB", "/dev/sdx1"), named("KEY", "/dev/sdb1"), named("USB", "/dev/sdy1")},
       {"USB (/dev/sdx1)" + dot + "available", "KEY" + dot + "available",
        "USB (/dev/sdy1)" + dot + "available"},
       join(join(menu("USB (/dev/sdx1)", {"Open", "Mount"}), menu("KEY", {"Open", "Mount"})),
            menu("USB (/dev/sdy1)", {"Open", "Mount"}))},
      // One equal line marks all of both devices' lines; the lines of
      // `devices` differ here, so they stay.
      {"equal names, one line in common",
       {mounted_usb, named("USB", "/dev/sdy1", ejectable)},
       {"USB" + dot + "mounted " + kDot + " /media/USB", "USB" + dot + "available"},
       join(menu("USB (/dev/sdx1)", {"Unmount", "Eject", "Copy path"}),
            menu("USB (/dev/sdy1)", {"Open", "Mount", "Eject"}))},
      {"equal names, other sizes",
       {named("USB", "/dev/sdx1"), big_usb},
       {"USB" + dot + "available", "USB" + dot + "2.0 KB " + kDot + " available"},
       join(menu("USB (/dev/sdx1)", {"Open", "Mount"}),
            menu("USB (/dev/sdy1)", {"Open", "Mount"}))},
      // A name that already reads like a marked one gets its own node too.
      {"a name holding a block node",
       {named("USB (/dev/sdb1)", "/dev/sdc"), named("USB", "/dev/sdb1"), named("USB", "/dev/sdd")},
       {"USB (/dev/sdb1) (/dev/sdc)" + dot + "available", "USB (/dev/sdb1)" + dot + "available",
        "USB (/dev/sdd)" + dot + "available"},
       join(join(menu("USB (/dev/sdb1) (/dev/sdc)", {"Open", "Mount"}),
                 menu("USB (/dev/sdb1)", {"Open", "Mount"})),
            menu("USB (/dev/sdd)", {"Open", "Mount"}))},
      {"names equal once their line feed is a blank",
       {named("MY\nUSB", "/dev/sdx1"), named("MY USB", "/dev/sdy1"), named(" PAD\t", "/dev/sdz")},
       {"MY USB (/dev/sdx1)" + dot + "available", "MY USB (/dev/sdy1)" + dot + "available",
        "PAD " + dot + "available"},
       join(join(menu("MY USB (/dev/sdx1)", {"Open", "Mount"}),
                 menu("MY USB (/dev/sdy1)", {"Open", "Mount"})),
            menu("PAD ", {"Open", "Mount"}))},
  };
  for (const LinesCase& c : cases) {
    const std::vector<std::string> lines = collect_device_lines(c.devices);
    EXPECT_EQ(lines, c.device_lines) << c.what;
    const std::vector<MenuEntry> entries = build_menu_entries(c.devices);
    EXPECT_EQ(collect_entry_labels(entries), c.entry_labels) << c.what;
    // Every line can be chosen, and leads to its own device.
    for (size_t i = 0; i < lines.size(); ++i) {
      // An answer that is a line plus its line feed must map back to that line's own index, which
      // proves all lines differ once they are marked.
      EXPECT_EQ(match_answer(lines[i] + "\n", lines), i) << c.what;
    }
    const std::vector<std::string> labels = collect_entry_labels(entries);
    for (size_t i = 0; i < labels.size(); ++i) {
      EXPECT_EQ(match_answer(labels[i] + "\n", labels), i) << c.what;
    }
  }
}

// One block node twice: the lines stay equal, and neither can be chosen.
TEST(EqualLines, StillEqualWithTheirBlockNodesChooseNothing) {
  const std::vector<Device> devices = {named("USB", "/dev/sdx1"), named("USB", "/dev/sdx1")};
  const std::vector<std::string> lines = collect_device_lines(devices);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "USB (/dev/sdx1)  " + kDot + "  available");
  EXPECT_EQ(lines[1], lines[0]);
  // Both devices have the same block node, so marking cannot tell them apart and match_answer
  // refuses both.
  EXPECT_EQ(match_answer(lines[0], lines), std::nullopt);
}

TEST(LauncherCommand, FlagsJoinedByOneBlank) {
  Config config;
  // The default Config gives this command. An empty menu_flags adds no trailing blank, and the
  // flags are appended verbatim after one blank, shell pipes included.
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
  // An answer is trimmed of blanks, tabs, \r and \n at both ends and then compared whole and
  // case-sensitively. An inner line feed, as in "alpha\nbeta\n", matches nothing.
  const std::vector<Case> cases = {
      {"alpha\n", 0},
      {" \t\r\nbeta\r\n\n", std::nullopt},  // two equal lines: which was meant is unknown
      {"\r\n alpha \t", 0},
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
