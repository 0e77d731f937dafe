/*
 * Helpers for the device tests: plain block and drive structs with set defaults, and
 * device_detail::build_devices run against a clock and statvfs the test controls. Listing owns the
 * maps and counter a caller carries between listings and passes them by reference on every build.
 * Repeated build calls on one Listing therefore behave like a watch run.
 */
#pragma once
// Small snapshots for the device model, built as plain structs.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/device.h"
#include "device/device_internal.h"

namespace tolvex::testing {

// Both removable flags are set, which alone lets the listing keep blocks on this drive.
inline DriveInfo stick_drive(const std::string& path = "/drives/stick") {
  DriveInfo d;
  d.object_path = path;
  d.Vendor = "Kingston";
  d.Model = "DataTraveler";
  d.Removable = true;
  d.MediaRemovable = true;
  return d;
}

// An ext4 filesystem block of 32'000'000'000 bytes; the default drive path matches stick_drive's,
// so the two pair up.
inline BlockInfo fs_block(const std::string& path, const std::string& node,
                          const std::string& drive = "/drives/stick") {
  BlockInfo b;
  b.object_path = path;
  b.Device = node;
  b.Drive = drive;
  b.IdType = "ext4";
  b.Size = 32'000'000'000;
  b.has_filesystem = true;
  return b;
}

// Clock and statvfs under the test's control; records every stat call.
struct FakeSystem {
  // Fixed clock value every build reads until a test changes it.
  int64_t now = 1'700'000'000;
  std::map<std::string, FsUsage> usage;  // missing path: statvfs fails
  std::vector<std::string> stat_calls;

  // Both lambdas capture this, so the Environment must not outlive this FakeSystem. Each path is
  // recorded before lookup, so failed stats are counted too.
  device_detail::Environment env() {
    return {[this] { return now; },
            [this](const std::string& path) -> std::optional<FsUsage> {
              stat_calls.push_back(path);
              auto it = usage.find(path);
              if (it == usage.end()) return std::nullopt;
              return it->second;
            }};
  }
};

// The bookkeeping a caller keeps across listings.
struct Listing {
  FakeSystem system;
  Config config;
  MountedSinceMap mounted_since;
  FirstSeenMap first_seen;
  uint64_t next_seq = 0;

  // A fresh Environment is made per call; the maps and next_seq are shared by reference across
  // calls.
  std::vector<Device> build(const UdisksSnapshot& snapshot) {
    return device_detail::build_devices(snapshot, config, mounted_since, first_seen, next_seq,
                                        system.env());
  }
};

inline std::vector<std::string> paths_of(const std::vector<Device>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.object_path);
  return out;
}

}  // namespace tolvex::testing
