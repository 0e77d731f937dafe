/*
 * Table tests for device actions: the command words that parse to each action, which actions a
 * device's mounted, encrypted, locked, ejectable and power-off flags allow, and how the unlock and
 * file manager command lines are built from a config prefix and a quoted argument.
 */
#include "actions/action.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

TEST(ActionWords, EveryCommandWordAndNothingElse) {
  const std::vector<std::pair<std::string, DeviceAction>> words = {
      {"mount", DeviceAction::Mount}, {"unmount", DeviceAction::Unmount},
      {"eject", DeviceAction::Eject}, {"poweroff", DeviceAction::PowerOff},
      {"lock", DeviceAction::Lock},   {"unlock", DeviceAction::Unlock},
      {"open", DeviceAction::Open},   {"copy", DeviceAction::CopyPath},
  };
  for (const auto& [word, action] : words) {
    EXPECT_EQ(action_from_word(word), action) << word;
  }
  // Parsing is exact: a different case, a spelling variant, a trailing blank or a word that names
  // no action all give nullopt.
  for (const char* word : {"", "Mount", "power-off", "umount", "copy ", "list", "menu"}) {
    EXPECT_EQ(action_from_word(word), std::nullopt) << word;
  }
}

// Builds a Device with only the five state flags set and every other field left at its default.
Device make_device(bool mounted, bool encrypted, bool locked, bool ejectable, bool power_off) {
  Device device;
  device.mounted = mounted;
  device.encrypted = encrypted;
  device.locked = locked;
  device.ejectable = ejectable;
  device.can_power_off = power_off;
  return device;
}

TEST(ActionApplies, FollowsTheDeviceState) {
  using A = DeviceAction;
  struct Case {
    const char* what;
    Device device;
    std::vector<A> applies;
  };
  // Across these cases Open and CopyPath always apply, Mount and Unmount follow mounted, Lock and
  // Unlock appear only for encrypted devices and follow locked, and Eject and PowerOff need their
  // own flags.
  const std::vector<Case> cases = {
      {"plain unmounted",
       make_device(false, false, false, false, false),
       {A::Mount, A::Open, A::CopyPath}},
      {"plain mounted, ejectable, can power off",
       make_device(true, false, false, true, true),
       {A::Unmount, A::Eject, A::PowerOff, A::Open, A::CopyPath}},
      {"locked container",
       make_device(false, true, true, false, false),
       {A::Mount, A::Unlock, A::Open, A::CopyPath}},
      {"unlocked and mounted",
       make_device(true, true, false, false, false),
       {A::Unmount, A::Lock, A::Open, A::CopyPath}},
      {"unlocked, not mounted",
       make_device(false, true, false, false, true),
       {A::Mount, A::PowerOff, A::Lock, A::Open, A::CopyPath}},
  };
  const std::vector<A> all = {A::Mount, A::Unmount, A::Eject, A::PowerOff,
                              A::Lock,  A::Unlock,  A::Open,  A::CopyPath};
  // Every action is checked against every case, so an action that applies where it is not listed
  // fails just as a listed one that is refused does.
  for (const Case& c : cases) {
    for (A action : all) {
      bool expected = std::find(c.applies.begin(), c.applies.end(), action) != c.applies.end();
      EXPECT_EQ(action_applies(c.device, action), expected)
          << c.what << ", action " << static_cast<int>(action);
    }
  }
}

TEST(ActionCommandLines, PrefixVerbatimDataQuoted) {
  Config config;
  Device device;
  device.block_device = "/dev/sdb1";
  EXPECT_EQ(unlock_command_line(config, device),
            "kitty -e udisksctl unlock --block-device '/dev/sdb1'");
  EXPECT_EQ(file_manager_command_line(config, "/run/media/u/KEY"), "xdg-open '/run/media/u/KEY'");

  // Both prefixes go in verbatim, shell syntax included, while the path is single-quoted, with an
  // embedded quote written as '\''.
  config.unlock_command = "foot --title \"Unlock $x\" --";
  config.file_manager_command = "nautilus --new-window";
  device.block_device = "/dev/it's here";
  EXPECT_EQ(unlock_command_line(config, device),
            "foot --title \"Unlock $x\" -- udisksctl unlock --block-device '/dev/it'\\''s here'");
  EXPECT_EQ(file_manager_command_line(config, "/media/a b/$HOME"),
            "nautilus --new-window '/media/a b/$HOME'");
}

}  // namespace
}  // namespace tolvex
