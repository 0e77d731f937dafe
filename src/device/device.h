/*
 * Declares the device record built from each UDisks2 snapshot, and the maps a caller keeps between
 * snapshots. MountedSinceMap holds, per object path, the second at which a device was first seen
 * mounted. FirstSeenMap holds each path's insertion number, drawn from next_seq.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "udisks/snapshot_types.h"

namespace tolvex {

struct Device {
  std::string object_path;
  std::string drive_path;
  std::string block_device;
  std::string name;
  std::string vendor;
  std::string model;
  std::string fs_type;
  std::string mount_point;
  std::string cleartext_path;
  // In bytes: the block size for an unmounted device, statvfs totals for a mounted one.
  uint64_t capacity = 0;
  uint64_t used = 0;
  uint64_t free = 0;
  uint64_t insertion_seq = 0;
  // Whole seconds since the epoch; 0 while not mounted.
  int64_t mounted_since = 0;
  bool mounted = false;
  bool read_only = false;
  bool encrypted = false;
  bool locked = false;  // an encrypted device without its cleartext side
  bool ejectable = false;
  bool can_power_off = false;
};

using MountedSinceMap = std::unordered_map<std::string, int64_t>;
using FirstSeenMap = std::unordered_map<std::string, uint64_t>;

std::vector<Device> build_devices(const UdisksSnapshot& snapshot, const Config& config,
                                  MountedSinceMap& mounted_since, FirstSeenMap& first_seen,
                                  uint64_t& next_seq);

}  // namespace tolvex
