#pragma once
#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvex {

struct FsUsage {
  uint64_t total = 0;
  uint64_t used = 0;
  uint64_t available = 0;
  bool read_only = false;
};

// statvfs of a mount point; nothing when it fails.
std::optional<FsUsage> stat_filesystem(const std::string& path);

namespace device_detail {
FsUsage usage_from_statvfs(const struct statvfs& st);
}  // namespace device_detail

}  // namespace tolvex
