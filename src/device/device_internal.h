#pragma once
// Seams of the device model for tests: the wall clock and statvfs.
#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/device.h"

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

FsUsage usage_from_statvfs(const struct statvfs& st);

// Unicode lower case of a whole text; ill-formed UTF-8 becomes U+FFFD first.
std::string lower_case(std::string_view text);

// The order of sort_devices for every key but "name", which sorts by
// lower_case of the names.
bool compare_devices(std::string_view sort_key, const Device& a, const Device& b);

}  // namespace tolvex::device_detail
