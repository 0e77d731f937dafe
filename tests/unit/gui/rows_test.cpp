/*
 * Tests the row model of the popup. device_row_text builds a device's label from name, size and
 * state. submenu_actions picks a device's actions from its flags. action_label and action_tooltip
 * give each action's texts. find_row_at hit-tests a point against laid-out rows, and press_inside
 * tests a pointer press against a box.
 */
#include <gtest/gtest.h>

#include "gui/popup_model.h"

namespace tolvex {
namespace {

using A = DeviceAction;

Device usb(uint64_t capacity, bool mounted) {
  Device d;
  d.name = "USB";
  d.capacity = capacity;
  d.mounted = mounted;
  return d;
}

TEST(RowText, NameSizeAndState) {
  // Parts are joined by the same separator bytes. 31e9 bytes shows as "31.0 GB", 999 as "999 B",
  // and capacity 0 drops the size part. "locked" replaces "available" when the device is encrypted
  // and locked.
  EXPECT_EQ(device_row_text(usb(31'000'000'000, true)), "USB \xC2\xB7 31.0 GB \xC2\xB7 mounted");
  EXPECT_EQ(device_row_text(usb(999, true)), "USB \xC2\xB7 999 B \xC2\xB7 mounted");
  EXPECT_EQ(device_row_text(usb(0, false)), "USB \xC2\xB7 available");
  Device locked = usb(0, false);
  locked.encrypted = locked.locked = true;
  EXPECT_EQ(device_row_text(locked), "USB \xC2\xB7 locked");
}

struct ActionCase {
  const char* what;
  bool mounted, encrypted, locked, ejectable, can_power_off;
  std::vector<A> expected;
};

class SubmenuActions : public ::testing::TestWithParam<ActionCase> {};

// Only the five state flags are set; everything else keeps Device's defaults.
TEST_P(SubmenuActions, InMenuOrder) {
  const ActionCase& c = GetParam();
  Device d;
  d.mounted = c.mounted;
  d.encrypted = c.encrypted;
  d.locked = c.locked;
  d.ejectable = c.ejectable;
  d.can_power_off = c.can_power_off;
  EXPECT_EQ(submenu_actions(d), c.expected);
}

// In these cases the menu order is Open, Mount or Unmount, Lock or Unlock, Eject, Power Off, Copy
// path. Open is absent while locked, Mount needs unmounted and unlocked, and Copy path needs
// mounted. Lock appears only in the mounted encrypted case, and an unmounted unlocked container
// gets Open and Mount.
INSTANTIATE_TEST_SUITE_P(
    States, SubmenuActions,
    ::testing::Values(
        ActionCase{"locked_on_removable_drive",
                   false,
                   true,
                   true,
                   true,
                   true,
                   {A::Unlock, A::Eject, A::PowerOff}},
        ActionCase{"plain_fixed", false, false, false, false, false, {A::Open, A::Mount}},
        ActionCase{"mounted_unlocked_encrypted",
                   true,
                   true,
                   false,
                   true,
                   true,
                   {A::Open, A::Unmount, A::Lock, A::Eject, A::PowerOff, A::CopyPath}},
        ActionCase{"mounted_but_locked",
                   true,
                   true,
                   true,
                   false,
                   false,
                   {A::Unmount, A::Unlock, A::CopyPath}},
        ActionCase{"mounted_plain",
                   true,
                   false,
                   false,
                   false,
                   true,
                   {A::Open, A::Unmount, A::PowerOff, A::CopyPath}},
        ActionCase{"unlocked_container_not_mounted",
                   false,
                   true,
                   false,
                   false,
                   false,
                   {A::Open, A::Mount}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ActionTexts, EveryActionHasLabelAndTooltip) {
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"Mount", "Mount this device"},
      {"Unmount", "Unmount this device"},
      {"Eject", "Unmount and eject this device"},
      {"Power Off", "Safely power off this drive"},
      {"Lock", "Lock this encrypted volume"},
      {"Unlock", "Unlock this encrypted volume"},
      {"Open", "Open in the configured file manager"},
      {"Copy path", "Copy the mount path"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    // Casting the index relies on DeviceAction's values being 0 to 7 in the table's order.
    const auto action = static_cast<DeviceAction>(i);
    EXPECT_EQ(action_label(action), expected[i].first);
    EXPECT_EQ(action_tooltip(action), expected[i].second);
  }
}

// Fields in order: a flag false only for the separator, visible, translated, then x, y, width 284
// and height 29.
RowBounds row(int32_t y, bool visible = true) { return {true, visible, true, 10, y, 284, 29}; }

TEST(FindRow, NumbersEventBoxesIncludingHiddenOnes) {
  const RowBounds separator{false, true, true, 10, 87, 284, 5};
  // Rows 0 and 1, a hidden row 2 at the same place as row 3, the separator, row 3.
  const std::vector<RowBounds> rows = {row(29), row(58), row(87, false), separator, row(87)};
  EXPECT_EQ(find_row_at(rows, 10, 29), 0u);
  // Edges are half-open: x 293 = 10 + 284 − 1 and y 57 = 29 + 29 − 1 are the last points inside
  // row 0.
  EXPECT_EQ(find_row_at(rows, 293, 57), 0u);
  EXPECT_EQ(find_row_at(rows, 50, 58), 1u);
  // Point (50, 90) falls in both the hidden row and the last row. The hidden row is skipped but
  // still counted, and the separator is not numbered, so the answer is 3.
  EXPECT_EQ(find_row_at(rows, 50, 90), 3u);             // the hidden row still takes number 2
  EXPECT_EQ(find_row_at(rows, 294, 40), std::nullopt);  // right edge is exclusive
  EXPECT_EQ(find_row_at(rows, 9, 40), std::nullopt);
  EXPECT_EQ(find_row_at(rows, 50, 116), std::nullopt);
  RowBounds untranslated = row(0);
  untranslated.translated = false;
  // A row whose bounds were not translated never matches, even when the point lies inside it.
  EXPECT_EQ(find_row_at({untranslated, row(29)}, 20, 5), std::nullopt);
}

TEST(PressInside, EdgesOfTheBox) {
  EXPECT_TRUE(press_inside(4.0, 32.0, 4, 32, 284, 100));
  EXPECT_TRUE(press_inside(287.9, 131.5, 4, 32, 284, 100));
  // The box runs from x 4 to 288 and y 32 to 132, half-open, so 287.9 and 131.5 are inside.
  EXPECT_FALSE(press_inside(288.0, 40.0, 4, 32, 284, 100));  // one past the right edge
  EXPECT_FALSE(press_inside(3.99, 40.0, 4, 32, 284, 100));
  EXPECT_FALSE(press_inside(10.0, 132.0, 4, 32, 284, 100));
}

}  // namespace
}  // namespace tolvex
