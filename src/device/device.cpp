/*
 * Turns a UDisks2 snapshot into the sorted list of removable devices. build_devices indexes drives
 * and unlocked cleartext blocks by object path. It keeps blocks that carry a filesystem or
 * encryption on a removable drive and fills each Device from its block, drive and cleartext side.
 * Hidden devices are dropped unless config.show_hidden is set. The caller's maps carry an
 * insertion number and a first-mount time per object path across calls, so repeated snapshots keep
 * a stable order. The public overload runs with the real clock and statvfs.
 */
#include "device/device.h"

#include <chrono>

#include "device/device_internal.h"
#include "device/fs_usage.h"
#include "device/order.h"
#include "process/process.h"
#include "util/text.h"

namespace tolvex {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII only: bytes outside A-Z, including UTF-8 bytes, compare as they are.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_listable(const BlockInfo& block) {
  // Whole disks with a partition table, cleartext blocks and loop devices are left out; a
  // cleartext side is reached through its encrypted container instead.
  return !block.has_partition_table && !block.is_cleartext && !block.is_loop &&
         !block.Device.empty() && (block.has_filesystem || block.has_encrypted) &&
         !block.Drive.empty();
}

bool is_removable_drive(const DriveInfo& drive) {
  return drive.Removable || drive.MediaRemovable || drive.Ejectable || drive.Optical;
}

// EFI system partitions and what UDisks2 itself asks to hide.
bool is_hidden(const BlockInfo& block, const Device& device) {
  if (block.HintIgnore) return true;
  if (device.mounted &&
      device_detail::lower_case(device.mount_point).find("/boot/efi") != std::string::npos) {
    return true;
  }
  // Matches in either case, so "VFAT" with "0xEF" also counts as an EFI system partition.
  return ascii_iequals(block.IdType, "vfat") && ascii_iequals(block.PartitionType, "0xef");
}

std::string display_name(const BlockInfo& block, const Device& device) {
  if (!block.IdLabel.empty()) return block.IdLabel;
  if (!block.HintName.empty()) return block.HintName;
  if (!device.vendor.empty() && !device.model.empty()) return device.vendor + " " + device.model;
  if (!device.vendor.empty()) return device.vendor;
  if (!device.model.empty()) return device.model;
  return std::string(path_basename(device.block_device));
}

std::string first_mount_point(const BlockInfo& block) {
  for (const auto& mp : block.MountPoints) {
    if (!mp.empty()) return mp;
  }
  return {};
}

// `cleartext` is the unlocked side of an encrypted container, when listed in
// the snapshot: UDisks2 reports the mount there, not on the container.
Device fill_device(const BlockInfo& block, const DriveInfo& drive, const BlockInfo* cleartext,
                   const device_detail::Environment& env) {
  Device d;
  d.object_path = block.object_path;
  d.drive_path = block.Drive;
  d.block_device = block.Device;
  d.encrypted = block.has_encrypted;
  // An encrypted block counts as locked exactly when it reports no cleartext device.
  d.locked = d.encrypted && block.CleartextDevice.empty();
  if (!d.locked) d.cleartext_path = block.CleartextDevice;
  d.mount_point = first_mount_point(block);
  // Falls back to the cleartext side's mount when the container itself reports none.
  if (d.mount_point.empty() && cleartext) d.mount_point = first_mount_point(*cleartext);
  d.mounted = !d.mount_point.empty();
  d.vendor = std::string(trim_blanks(drive.Vendor));
  d.model = std::string(trim_blanks(drive.Model));
  d.ejectable = drive.Ejectable;
  // An optical drive alone makes a block listable but does not make it power-offable.
  d.can_power_off = drive.Removable || drive.MediaRemovable || drive.Ejectable;
  // A locked container with no reported filesystem type is labelled crypto_LUKS.
  d.fs_type = (d.encrypted && block.IdType.empty()) ? std::string("crypto_LUKS") : block.IdType;
  d.read_only = block.ReadOnly || (cleartext && cleartext->ReadOnly);
  if (d.mounted) {
    // When statvfs fails, capacity, used and free stay 0 for a mounted device.
    if (auto usage = env.stat(d.mount_point)) {
      d.capacity = usage->total;
      d.used = usage->used;
      d.free = usage->available;
      if (usage->read_only) d.read_only = true;
    }
  } else {
    // An unmounted device reports only the raw block size; used and free stay 0.
    d.capacity = block.Size;
  }
  return d;
}

}  // namespace

namespace device_detail {

Environment system_environment() {
  return Environment{[] {
                       using namespace std::chrono;
                       const int64_t s =
                           duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
                       // Times before the epoch are clamped to 0.
                       return s < 0 ? int64_t{0} : s;
                     },
                     [](const std::string& path) { return stat_filesystem(path); }};
}

std::vector<Device> build_devices(const UdisksSnapshot& snapshot, const Config& config,
                                  MountedSinceMap& mounted_since, FirstSeenMap& first_seen,
                                  uint64_t& next_seq, const Environment& env) {
  std::unordered_map<std::string_view, const DriveInfo*> drives;
  drives.reserve(snapshot.drives.size());
  for (const auto& drive : snapshot.drives) drives.try_emplace(drive.object_path, &drive);

  std::unordered_map<std::string_view, const BlockInfo*> cleartexts;
  for (const auto& block : snapshot.blocks) {
    // These maps hold views into the snapshot's strings, which outlive them within this call.
    if (block.is_cleartext) cleartexts.try_emplace(block.object_path, &block);
  }

  std::vector<Device> devices;
  for (const auto& block : snapshot.blocks) {
    if (!is_listable(block)) continue;
    auto it = drives.find(block.Drive);
    if (it == drives.end() || !is_removable_drive(*it->second)) continue;

    const BlockInfo* cleartext = nullptr;
    if (block.has_encrypted && !block.CleartextDevice.empty()) {
      // A cleartext path missing from the snapshot leaves cleartext null: the device still counts
      // as unlocked, but its mount comes only from the container.
      if (auto c = cleartexts.find(block.CleartextDevice); c != cleartexts.end()) {
        cleartext = c->second;
      }
    }
    Device d = fill_device(block, *it->second, cleartext, env);
    // Filtering runs on the filled Device because the EFI check needs its mount point.
    if (!config.show_hidden && is_hidden(block, d)) continue;

    d.name = display_name(block, d);
    // A new object path takes the current next_seq and advances it; a known path keeps its first
    // number. For example, with next_seq 3 a new device gets 3 and next_seq becomes 4.
    auto [seen, inserted] = first_seen.try_emplace(d.object_path, next_seq);
    if (inserted) ++next_seq;
    d.insertion_seq = seen->second;
    if (d.mounted) {
      const int64_t now = env.now_seconds();
      int64_t& since = mounted_since[d.object_path];
      // A stored time of 0 or less means not yet recorded, so the first mounted snapshot fixes the
      // time and later snapshots keep it.
      if (since <= 0) since = now;
      d.mounted_since = since;
    } else {
      // Unmounting forgets the stored time, so a later remount counts as a fresh mount.
      mounted_since.erase(d.object_path);
      d.mounted_since = 0;
    }
    devices.push_back(std::move(d));
  }
  // Sorting comes after filling so that it can use capacity, mount times and names.
  sort_devices(devices, config.sort);
  return devices;
}

}  // namespace device_detail

std::vector<Device> build_devices(const UdisksSnapshot& snapshot, const Config& config,
                                  MountedSinceMap& mounted_since, FirstSeenMap& first_seen,
                                  uint64_t& next_seq) {
  return device_detail::build_devices(snapshot, config, mounted_since, first_seen, next_seq,
                                      device_detail::system_environment());
}

}  // namespace tolvex
