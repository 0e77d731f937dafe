/*
 * Plain records that decode_managed_objects fills from a GetManagedObjects reply. UdisksSnapshot
 * holds one BlockInfo per object that had a block-related interface, and one DriveInfo per Drive
 * interface, each in reply order.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tolvex {

// Field names follow the UDisks2 property names they come from.
struct BlockInfo {
  std::string object_path;
  std::string Device;
  std::string Drive;
  std::string IdLabel;
  std::string IdType;
  std::string HintName;
  std::string PartitionType;
  std::vector<std::string> MountPoints;
  std::string CleartextDevice;  // empty for none (UDisks2's "/")
  uint64_t Size = 0;
  bool ReadOnly = false;
  bool HintIgnore = false;
  // has_filesystem is true only when the Filesystem interface reported MountPoints. has_encrypted
  // is set whenever an Encrypted interface is seen.
  bool has_filesystem = false;
  bool has_encrypted = false;
  bool has_partition_table = false;
  bool is_loop = false;
  // Set after decoding when another block names this object_path as its CleartextDevice.
  bool is_cleartext = false;
};

struct DriveInfo {
  std::string object_path;
  std::string Vendor;
  std::string Model;
  bool Removable = false;
  bool Ejectable = false;
  bool MediaRemovable = false;
  bool Optical = false;
};

struct UdisksSnapshot {
  std::vector<BlockInfo> blocks;
  std::vector<DriveInfo> drives;
};

}  // namespace tolvex
