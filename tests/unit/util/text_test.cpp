#include "util/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace tolvex {
namespace {

TEST(PathBasename, TakesTextAfterLastSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/sdc1", "sdc1"}, {"sdc1", "sdc1"}, {"/dev/", ""}, {"", ""}, {"/", ""}, {"a/b/c", "c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(path_basename(in), out) << in;
}

// sd-bus returns errors negated, the C library sets them as they are.
TEST(ErrnoText, EitherSign) {
  EXPECT_EQ(errno_text(ENOENT), std::strerror(ENOENT));
  EXPECT_EQ(errno_text(-ENOENT), std::strerror(ENOENT));
}

}  // namespace
}  // namespace tolvex
