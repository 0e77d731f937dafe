/*
 * Tests how statvfs results become FsUsage: usage_from_statvfs on hand-filled structs, and
 * stat_filesystem on a real path and on paths that must fail.
 */
#include "device/fs_usage.h"

#include <gtest/gtest.h>

namespace tolvex {
namespace {

TEST(StatFilesystem, UsageFromStatvfsFields) {
  // total is f_frsize × f_blocks, for example 4096 × 100 = 409600; available is 4096 × 40 =
  // 163840; used is the difference, 245760. A zero f_frsize falls back to 512. Available above
  // total clamps used to 0, and ST_RDONLY alone sets read_only.
  struct Case {
    const char* what;
    unsigned long frsize;
    fsblkcnt_t blocks, bavail;
    unsigned long flag;
    FsUsage expected;
  } cases[] = {
      {"4 KiB blocks", 4096, 100, 40, 0, {409600, 245760, 163840, false}},
      {"no fragment size means 512", 0, 10, 4, 0, {5120, 3072, 2048, false}},
      {"more available than total", 1024, 10, 20, 0, {10240, 0, 20480, false}},
      {"read-only mount", 1024, 10, 10, ST_RDONLY | ST_NOSUID, {10240, 0, 10240, true}},
      {"other flags only", 1024, 0, 0, ST_NOSUID, {0, 0, 0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct statvfs st {};
    st.f_frsize = c.frsize;
    st.f_bsize = 999;  // never used
    st.f_blocks = c.blocks;
    st.f_bavail = c.bavail;
    st.f_bfree = c.blocks;  // reserved blocks count as used, so f_bfree is not read
    st.f_flag = c.flag;
    const FsUsage u = device_detail::usage_from_statvfs(st);
    EXPECT_EQ(u.total, c.expected.total);
    EXPECT_EQ(u.used, c.expected.used);
    EXPECT_EQ(u.available, c.expected.available);
    EXPECT_EQ(u.read_only, c.expected.read_only);
  }
}

TEST(StatFilesystem, RealCallsAndFailures) {
  auto root = stat_filesystem("/");
  ASSERT_TRUE(root.has_value());
  EXPECT_GT(root->total, 0u);
  EXPECT_FALSE(stat_filesystem("/nonexistent/tolvex-test-path").has_value());
  // The embedded NUL must make the call fail rather than cut the path to "/", which would succeed.
  EXPECT_FALSE(stat_filesystem(std::string("/\0tmp", 5)).has_value());
  // An empty path fails too.
  EXPECT_FALSE(stat_filesystem("").has_value());
}

}  // namespace
}  // namespace tolvex
