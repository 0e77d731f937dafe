#pragma once
// A fresh directory under /tmp, removed with all it holds: as an object for
// helpers that need one, and as the fixture of tests that write files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvex::testing {

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/tolvex-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory, as text.
  std::string at(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()) << "cannot make a directory in /tmp"; }
  std::string at(std::string_view name) const { return scratch_.at(name); }

  ScratchDir scratch_;
  const std::filesystem::path& dir_ = scratch_.path();
};

}  // namespace tolvex::testing
