/*
 * Table-driven checks of compute_menu_placement, which turns an optional monitor, a pointer
 * position and a device count into a MenuPlacement, and of compute_submenu_y, which places one
 * device's action submenu. Each case gives the expected fields, and has_monitor must follow
 * whether a monitor was passed. Each case's description also becomes its test name.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "gui/popup_model.h"

namespace tolvex {
namespace {

// The expected values follow the order of the checks in Computes. menu_x, menu_y, submenu_x and
// right_limit are relative to the monitor's origin, which comes back as monitor_x and monitor_y.
// For example, pointer y 1435 on a monitor starting at 720 gives the same 588 as pointer y 715 on
// kSmall.
struct PlacementCase {
  const char* what;
  std::optional<MonitorGeometry> monitor;
  std::pair<int32_t, int32_t> position;
  size_t devices;
  int32_t menu_x, menu_y, submenu_x, right_limit, monitor_x, monitor_y;
  // The submenu of device row `open` with `actions` rows, where given.
  struct Submenu {
    size_t open, actions;
    int32_t y;
  };
  // When given, this case also checks the submenu's y.
  std::optional<Submenu> submenu = std::nullopt;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, Computes) {
  const PlacementCase& c = GetParam();
  const MenuPlacement p = compute_menu_placement(c.monitor, c.position, c.devices);
  EXPECT_EQ(p.menu_x, c.menu_x);
  EXPECT_EQ(p.menu_y, c.menu_y);
  EXPECT_EQ(p.submenu_x, c.submenu_x);
  EXPECT_EQ(p.right_limit, c.right_limit);
  EXPECT_EQ(p.monitor_x, c.monitor_x);
  EXPECT_EQ(p.monitor_y, c.monitor_y);
  EXPECT_EQ(p.has_monitor, c.monitor.has_value());
  // The submenu is placed from the menu's y and the monitor's height, not from the pointer.
  if (c.submenu) {
    EXPECT_EQ(compute_submenu_y(p.menu_y, p.monitor_height, c.submenu->open, c.submenu->actions),
              c.submenu->y);
  }
}

// Fields are x, y, width, height. kSecond sits to the right of a 1920-wide monitor.
const MonitorGeometry kSecond{1920, 0, 1920, 1080};
const MonitorGeometry kSmall{0, 0, 1280, 720};

// The cases trace these rules. menu_y is pointer y + 12. The menu is 284 wide and 96 + 32 per
// device tall, and no devices counts as one, which gives 128. The menu is kept 4 px inside the
// monitor, and right_limit is width − 4. The submenu is 144 wide. It opens at menu_x + 284 when
// menu_x + 428 ≤ right_limit, else at menu_x − 144, never left of 4. Its y is menu_y + 29 × row
// and its height 29 per action. It is lifted to end 4 px above the bottom, but not above 4.
// Example: 18 + 174 overruns 146, so 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlacementCase{"near the second monitor's corner",
                      kSecond,
                      {1925, 5},
                      2,
                      5,
                      17,
                      289,
                      1916,
                      1920,
                      0,
                      {{1, 5, 46}}},
        // A bar at the bottom edge: H = 192 puts the menu at 524; the third
        // device's six actions would end at 756, so they are lifted to end
        // at 716.
        PlacementCase{"bottom bar, third device, six actions",
                      kSmall,
                      {100, 715},
                      3,
                      100,
                      524,
                      384,
                      1276,
                      0,
                      0,
                      {{2, 6, 542}}},
        PlacementCase{"bottom bar, single device, six actions",
                      kSmall,
                      {100, 715},
                      1,
                      100,
                      588,
                      384,
                      1276,
                      0,
                      0,
                      {{0, 6, 542}}},
        // Ends exactly 4 px above the edge (542 + 174 = 716): not moved; a
        // pixel lower, it is lifted by that pixel.
        PlacementCase{"bottom bar, submenu just fits",
                      kSmall,
                      {100, 530},
                      1,
                      100,
                      542,
                      384,
                      1276,
                      0,
                      0,
                      {{0, 6, 542}}},
        PlacementCase{"bottom bar, one pixel too low",
                      kSmall,
                      {100, 531},
                      1,
                      100,
                      543,
                      384,
                      1276,
                      0,
                      0,
                      {{0, 6, 542}}},
        PlacementCase{
            "middle of the screen", kSmall, {100, 50}, 3, 100, 62, 384, 1276, 0, 0, {{2, 6, 120}}},
        // Taller than the monitor: it starts at the top edge.
        PlacementCase{"submenu taller than the monitor",
                      MonitorGeometry{0, 0, 1280, 150},
                      {100, 10},
                      0,
                      100,
                      18,
                      384,
                      1276,
                      0,
                      0,
                      {{0, 6, 4}}},
        // Only the monitor's height counts: positions are relative to it.
        PlacementCase{"bottom of a lower monitor",
                      MonitorGeometry{0, 720, 1280, 720},
                      {100, 1435},
                      1,
                      100,
                      588,
                      384,
                      1276,
                      0,
                      720,
                      {{0, 6, 542}}},
        // H = 160: the menu is pulled up and left, the submenu opens on the left.
        PlacementCase{
            "bottom right corner", kSecond, {3820, 1070}, 2, 1632, 916, 1488, 1916, 1920, 0},
        PlacementCase{
            "narrow monitor", MonitorGeometry{0, 0, 200, 800}, {100, 100}, 1, 4, 112, 4, 196, 0, 0},
        // H = 1376 exceeds the monitor: the menu stays at the top edge.
        PlacementCase{"forty devices",
                      MonitorGeometry{0, 0, 1920, 1080},
                      {500, 500},
                      40,
                      500,
                      4,
                      784,
                      1916,
                      0,
                      0},
        PlacementCase{
            "left of and above the monitor", kSecond, {1000, -50}, 0, 4, 4, 288, 1916, 1920, 0},
        PlacementCase{"no monitor", std::nullopt, {3000, 3000}, 5, 4, 32, 288, 1916, 0, 0},
        PlacementCase{"no monitor, the submenu stays level",
                      std::nullopt,
                      {3000, 3000},
                      40,
                      4,
                      32,
                      288,
                      1916,
                      0,
                      0,
                      {{39, 6, 1163}}},
        // Exactly fits: 1488 + 428 == 1916.
        PlacementCase{"submenu just fits on the right",
                      MonitorGeometry{0, 0, 1920, 1080},
                      {1488, 0},
                      0,
                      1488,
                      12,
                      1772,
                      1916,
                      0,
                      0},
        PlacementCase{"submenu one pixel too wide",
                      MonitorGeometry{0, 0, 1920, 1080},
                      {1489, 0},
                      0,
                      1489,
                      12,
                      1345,
                      1916,
                      0,
                      0},
        // Extreme coordinates clamp instead of wrapping around.
        PlacementCase{"extreme position",
                      MonitorGeometry{-2000, 0, 1920, 1080},
                      {INT32_MAX, INT32_MAX},
                      1,
                      1632,
                      948,
                      1488,
                      1916,
                      -2000,
                      0}),
    [](const auto& info) {
      // Characters other than letters and digits become underscores, because gtest parameter names
      // may hold only those.
      std::string name;
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace tolvex
