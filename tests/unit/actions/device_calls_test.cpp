/*
 * Checks that filesystem_target picks the cleartext path when one is set, and the block object's
 * own path when it is empty.
 */
#include "actions/device_calls.h"

#include <gtest/gtest.h>

#include "stick.h"

namespace tolvex {
namespace {

using testing::stick;

TEST(FilesystemTarget, UsesCleartextUnlessUnset) {
  EXPECT_EQ(filesystem_target(stick("")), stick("").object_path);
  EXPECT_EQ(filesystem_target(stick("/a")), "/a");
  EXPECT_EQ(filesystem_target(stick("/org/freedesktop/UDisks2/block_devices/dm_2d0")),
            "/org/freedesktop/UDisks2/block_devices/dm_2d0");
}

}  // namespace
}  // namespace tolvex
