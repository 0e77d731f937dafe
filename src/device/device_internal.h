#pragma once
// Seams of the device model for tests: the wall clock and statvfs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/fs_usage.h"

namespace tolvex::device_detail {

struct Environment {
  std::function<int64_t()> now_seconds;
  std::function<std::optional<FsUsage>(const std::string&)> stat;
};

// The real clock (whole seconds, 0 before the epoch) and stat_filesystem.
Environment system_environment();

std::vector<Device> build_devices(const UdisksSnapshot& snapshot, const Config& config,
                                  MountedSinceMap& mounted_since, FirstSeenMap& first_seen,
                                  uint64_t& next_seq, const Environment& env);

}  // namespace tolvex::device_detail
