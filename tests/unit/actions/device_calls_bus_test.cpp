/*
 * Runs each device call against a fake UDisks2 service on a private bus. It checks the object
 * path, interface, method and options each call sent, in order.
 */
#include <gtest/gtest.h>

#include "actions/device_calls.h"
#include "stick.h"
#include "support/private_bus.h"

namespace tolvex {
namespace {

using DeviceCalls = testing::BusTest;

using testing::stick;

TEST_F(DeviceCalls, CarryTargetsAndOptions) {
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  // stick("") has no cleartext side. The unlocked stick's cleartext path is where Unmount goes,
  // while Lock targets its block object.
  const Device plain = stick("");
  const Device unlocked = stick("/org/freedesktop/UDisks2/block_devices/dm_2d0");
  EXPECT_TRUE(run(mount_filesystem(client, plain)));  // its reply carries a path
  EXPECT_TRUE(run(unmount_filesystem(client, unlocked)));
  EXPECT_TRUE(run(eject_drive(client, plain)));
  EXPECT_TRUE(run(power_off_drive(client, plain)));
  EXPECT_TRUE(run(lock_volume(client, unlocked)));

  // Every call except Lock is expected to carry auth.no_user_interaction, and Lock sends no
  // options.
  const std::vector<std::string> no_interaction = {"auth.no_user_interaction=b:true"};
  const struct {
    std::string path, interface, member;
    std::vector<std::string> options;
  } want[] = {
      {plain.object_path, udisks::kFilesystem, "Mount", no_interaction},
      {unlocked.cleartext_path, udisks::kFilesystem, "Unmount", no_interaction},
      {plain.drive_path, udisks::kDrive, "Eject", no_interaction},
      {plain.drive_path, udisks::kDrive, "PowerOff", no_interaction},
      {unlocked.object_path, udisks::kEncrypted, "Lock", {}},
  };
  // The counts must match first, so a missing or extra call fails before the field-by-field loop
  // runs.
  ASSERT_EQ(fake_->calls.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(fake_->calls[i].path, want[i].path) << i;
    EXPECT_EQ(fake_->calls[i].interface, want[i].interface) << i;
    EXPECT_EQ(fake_->calls[i].member, want[i].member) << i;
    EXPECT_EQ(fake_->calls[i].options, want[i].options) << i;
  }
}

}  // namespace
}  // namespace tolvex
