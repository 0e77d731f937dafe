/*
 * Decodes a GetManagedObjects reply in one forward pass over the message. Each interface name on
 * an object is classified. Only that kind's wanted properties are read into a PropertyMap, and the
 * rest are skipped unread. The map then goes to a new DriveInfo, or to the object's BlockInfo,
 * which is created lazily on the first block-related interface. Any negative sd-bus result aborts
 * the whole decode with the errno text. After all objects are read, blocks named as another
 * block's CleartextDevice are flagged.
 */
#include "udisks/snapshot_decoder.h"

#include <array>
#include <cstring>
#include <span>

#include "udisks/bus_handles.h"
#include "udisks/service.h"
#include "util/utf8.h"

namespace tolvex {
namespace {

// UDisks2 sends node paths and mount points as byte arrays ending in NUL.
std::string bytes_to_text(std::string_view bytes) {
  // Strips every trailing NUL, not just one, so "/dev/sda\0\0" becomes "/dev/sda". An empty or
  // all-NUL array gives the empty text. The remainder goes through repair_utf8.
  size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == '\0') --end;
  return repair_utf8(bytes.substr(0, end));
}

enum class Kind { Other, Drive, Block, Filesystem, Encrypted, Partition, PartitionTable, Loop };

// A linear search over the seven names. Any other interface on an object, such as an unrelated
// one, is Other.
Kind classify(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Kind>, 7> kNames{{
      {udisks::kDrive, Kind::Drive},
      {udisks::kBlock, Kind::Block},
      {udisks::kFilesystem, Kind::Filesystem},
      {udisks::kEncrypted, Kind::Encrypted},
      {udisks::kPartition, Kind::Partition},
      {udisks::kPartitionTable, Kind::PartitionTable},
      {udisks::kLoop, Kind::Loop},
  }};
  for (const auto& [n, kind] : kNames) {
    if (n == name) return kind;
  }
  return Kind::Other;
}

// Only these properties are decoded; the others are skipped unread.
std::span<const std::string_view> wanted_properties(Kind kind) {
  // The lists are static, so the returned span stays valid after return. PartitionTable, Loop and
  // Other get an empty span, which makes the caller skip their whole dictionary; their presence
  // alone is what gets recorded.
  static constexpr std::string_view kBlock[] = {"Device",   "Drive", "IdLabel",  "IdType",
                                                "HintName", "Size",  "ReadOnly", "HintIgnore"};
  static constexpr std::string_view kFilesystem[] = {"MountPoints"};
  static constexpr std::string_view kEncrypted[] = {"CleartextDevice"};
  static constexpr std::string_view kPartition[] = {"Type"};
  static constexpr std::string_view kDrive[] = {"Vendor",    "Model",          "Removable",
                                                "Ejectable", "MediaRemovable", "Optical"};
  switch (kind) {
    case Kind::Block:
      return kBlock;
    case Kind::Filesystem:
      return kFilesystem;
    case Kind::Encrypted:
      return kEncrypted;
    case Kind::Partition:
      return kPartition;
    case Kind::Drive:
      return kDrive;
    default:
      return {};
  }
}

int read_byte_array(sd_bus_message* m, std::string& out) {
  const void* data = nullptr;
  size_t size = 0;
  // r > 0 means an array was read and 0 means the enclosing container has ended; out changes only
  // when r > 0. An empty array has size 0 and may have null data, hence the "" fallback.
  int r = sd_bus_message_read_array(m, 'y', &data, &size);
  if (r > 0) out.assign(size ? static_cast<const char*>(data) : "", size);
  return r;
}

// At a variant: decodes the types some reader takes, skips the rest.
int read_value(sd_bus_message* m, PropertyValue& out) {
  char type = 0;
  const char* contents = nullptr;
  // Peeks without consuming, and contents is the variant's inner signature. A result of 0 means
  // there is no value where one is required, so it becomes -EBADMSG.
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r <= 0) return r < 0 ? r : -EBADMSG;
  std::string_view sig = contents ? contents : "";
  if (sig == "s" || sig == "o") {
    const char* text = nullptr;
    // The variant and its inner type are read in one call. text points into the message, so it is
    // copied into the PropertyValue at once.
    r = sd_bus_message_read(m, "v", sig == "s" ? "s" : "o", &text);
    if (r < 0) return r;
    out = sig == "s" ? PropertyValue::of_string(text) : PropertyValue::of_path(text);
    return r;
  }
  if (sig == "b") {
    int flag = 0;
    // sd-bus reads a boolean into an int, and any nonzero value is true.
    r = sd_bus_message_read(m, "v", "b", &flag);
    if (r >= 0) out = PropertyValue::of_bool(flag != 0);
    return r;
  }
  if (sig == "t") {
    uint64_t number = 0;
    r = sd_bus_message_read(m, "v", "t", &number);
    if (r >= 0) out = PropertyValue::of_uint64(number);
    return r;
  }
  if (sig == "ay") {
    std::string bytes;
    // The variant must be entered explicitly, because read_byte_array reads the array at the
    // current position inside it.
    r = sd_bus_message_enter_container(m, 'v', "ay");
    if (r >= 0) r = read_byte_array(m, bytes);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) out = PropertyValue::of_bytes(std::move(bytes));
    return r;
  }
  if (sig == "aay") {
    std::vector<std::string> items;
    r = sd_bus_message_enter_container(m, 'v', "aay");
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "ay");
    // Runs until read_byte_array gives 0 at the end of the outer array, or a negative error. Two
    // mount points give r > 0 twice, then 0, and then both containers are exited.
    while (r > 0) {
      std::string item;
      r = read_byte_array(m, item);
      if (r > 0) items.push_back(std::move(item));
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) out = PropertyValue::of_byte_arrays(std::move(items));
    return r;
  }
  // For a type no reader takes, only its signature is kept. The variant is skipped whole so that
  // the cursor reaches the entry's end.
  out = PropertyValue::of_other(std::string(sig));
  return sd_bus_message_skip(m, "v");
}

int read_property_map(sd_bus_message* m, std::span<const std::string_view> wanted,
                      PropertyMap& out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // Entering returns 0 after the last entry. That leaves r at 0, so the closing exit below still
  // runs.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    r = sd_bus_message_read(m, "s", &name);
    if (r < 0) return r;
    bool want = false;
    // name points into the message. emplace_back copies it into the map, so the map does not
    // depend on the message.
    for (std::string_view w : wanted) want = want || w == name;
    if (want) {
      PropertyValue value;
      r = read_value(m, value);
      if (r < 0) return r;
      // A name repeated in the dictionary is appended again. find_property's backward search then
      // makes the last copy win.
      out.emplace_back(name, std::move(value));
    } else {
      r = sd_bus_message_skip(m, "v");
      if (r < 0) return r;
    }
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// A value of another type counts as absent; for example, Size sent as a string gives nullptr.
const PropertyValue* find_typed(const PropertyMap& map, std::string_view name,
                                PropertyValue::Type type) {
  const PropertyValue* value = find_property(map, name);
  return value && value->type == type ? value : nullptr;
}

// A missing or mistyped property leaves field as it was, so defaults and earlier values survive.
void take_string(const PropertyMap& map, std::string_view name, std::string& field) {
  if (auto text = get_string_property(map, name)) field = std::move(*text);
}

void take_bool(const PropertyMap& map, std::string_view name, bool& field) {
  if (auto flag = get_bool_property(map, name)) field = *flag;
}

}  // namespace

const PropertyValue* find_property(const PropertyMap& map, std::string_view name) {
  // Searches from the back so that a repeated name resolves to its last occurrence.
  for (auto it = map.rbegin(); it != map.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

std::optional<std::string> get_string_property(const PropertyMap& map, std::string_view name) {
  const PropertyValue* value = find_property(map, name);
  if (!value) return std::nullopt;
  // Object paths count as text, so Drive and CleartextDevice, sent as 'o', can be read here.
  if (value->type == PropertyValue::Type::String ||
      value->type == PropertyValue::Type::ObjectPath) {
    return value->text;
  }
  return std::nullopt;
}

std::optional<bool> get_bool_property(const PropertyMap& map, std::string_view name) {
  if (const auto* value = find_typed(map, name, PropertyValue::Type::Bool)) return value->flag;
  return std::nullopt;
}

void apply_block_properties(const PropertyMap& map, BlockInfo& block, BlockInterface which) {
  switch (which) {
    case BlockInterface::Block:
      // Device arrives as a NUL-terminated byte array, not a string, so it goes through
      // bytes_to_text.
      if (const auto* device = find_typed(map, "Device", PropertyValue::Type::ByteArray)) {
        block.Device = bytes_to_text(device->text);
      }
      take_string(map, "Drive", block.Drive);
      take_string(map, "IdLabel", block.IdLabel);
      take_string(map, "IdType", block.IdType);
      take_string(map, "HintName", block.HintName);
      if (const auto* size = find_typed(map, "Size", PropertyValue::Type::UInt64)) {
        block.Size = size->number;
      }
      take_bool(map, "ReadOnly", block.ReadOnly);
      take_bool(map, "HintIgnore", block.HintIgnore);
      break;
    case BlockInterface::Filesystem:
      // MountPoints is replaced only when it has the byte-array-list type, and entries that become
      // empty after stripping NULs are dropped. A MountPoints of any other type leaves the old
      // list.
      if (const auto* points = find_typed(map, "MountPoints", PropertyValue::Type::ByteArrayList)) {
        std::vector<std::string> list;
        for (const std::string& item : points->items) {
          std::string text = bytes_to_text(item);
          if (!text.empty()) list.push_back(std::move(text));
        }
        block.MountPoints = std::move(list);
      }
      // Assigned rather than only set: a Filesystem interface without MountPoints writes false,
      // while a MountPoints of any type writes true.
      block.has_filesystem = find_property(map, "MountPoints") != nullptr;
      break;
    case BlockInterface::Encrypted:
      take_string(map, "CleartextDevice", block.CleartextDevice);
      // UDisks2 says "no cleartext device" with the path "/", since an
      // object path cannot be empty; from here on it is the empty text.
      if (block.CleartextDevice == "/") block.CleartextDevice.clear();
      // Set even when CleartextDevice was absent or mistyped.
      block.has_encrypted = true;
      break;
  }
}

void apply_drive_properties(const PropertyMap& map, DriveInfo& drive) {
  take_string(map, "Vendor", drive.Vendor);
  take_string(map, "Model", drive.Model);
  take_bool(map, "Removable", drive.Removable);
  take_bool(map, "Ejectable", drive.Ejectable);
  take_bool(map, "MediaRemovable", drive.MediaRemovable);
  take_bool(map, "Optical", drive.Optical);
}

std::unordered_set<std::string> collect_cleartext_paths(const std::vector<BlockInfo>& blocks) {
  std::unordered_set<std::string> paths;
  for (const BlockInfo& block : blocks) {
    if (!block.CleartextDevice.empty()) {
      paths.insert(block.CleartextDevice);
    }
  }
  return paths;
}

void mark_cleartext_blocks(std::vector<BlockInfo>& blocks) {
  // All paths are collected before any are marked, so the order of the encrypted block and its
  // cleartext block in the reply makes no difference.
  const auto paths = collect_cleartext_paths(blocks);
  if (paths.empty()) return;
  for (BlockInfo& block : blocks) {
    // If block A's CleartextDevice equals block B's object_path, then B is marked. A itself is not
    // marked.
    if (paths.contains(block.object_path)) block.is_cleartext = true;
  }
}

bool decode_managed_objects(sd_bus_message* m, UdisksSnapshot& out, std::string& error) {
  const char* signature = sd_bus_message_get_signature(m, true);
  // Checked before reading, so that a reply of another shape fails with a readable message. out is
  // left untouched on this failure and on every other one.
  if (!signature || std::strcmp(signature, kManagedObjectsSignature) != 0) {
    error = std::string("Reply has signature '") + (signature ? signature : "") + "' instead of '" +
            kManagedObjectsSignature + "'";
    return false;
  }
  // Built locally and moved into out only after the whole reply has decoded.
  UdisksSnapshot snapshot;
  int r = sd_bus_message_enter_container(m, 'a', "{oa{sa{sv}}}");
  // Each entry is one object: its path, then its interfaces. The r >= 0 test stops the loop after
  // an error, and r == 0 marks the end of the array.
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
    const char* path = nullptr;
    r = sd_bus_message_read(m, "o", &path);
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0) break;
    std::optional<BlockInfo> pending;
    // Creates the object's BlockInfo on the first block-related interface, so objects with only
    // Drive or Other interfaces add no block. path points into the message and is copied here.
    auto ensure = [&]() -> BlockInfo& {
      if (!pending) {
        pending.emplace();
        pending->object_path = path;
      }
      return *pending;
    };
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
      const char* name = nullptr;
      r = sd_bus_message_read(m, "s", &name);
      if (r < 0) break;
      const Kind kind = classify(name);
      PropertyMap props;
      // An empty wanted list means the whole a{sv} is skipped unread.
      if (wanted_properties(kind).empty()) {
        r = sd_bus_message_skip(m, "a{sv}");
      } else {
        r = read_property_map(m, wanted_properties(kind), props);
      }
      if (r < 0) break;
      switch (kind) {
        // The Drive branch adds a DriveInfo unconditionally, even when none of the wanted
        // properties were present.
        case Kind::Drive: {
          DriveInfo drive;
          drive.object_path = path;
          apply_drive_properties(props, drive);
          snapshot.drives.push_back(std::move(drive));
          break;
        }
        case Kind::Block:
          apply_block_properties(props, ensure(), BlockInterface::Block);
          break;
        case Kind::Filesystem:
          apply_block_properties(props, ensure(), BlockInterface::Filesystem);
          break;
        case Kind::Encrypted:
          apply_block_properties(props, ensure(), BlockInterface::Encrypted);
          break;
        case Kind::Partition:
          // Type counts only as a string or path. Without it, a Partition interface creates no
          // BlockInfo.
          if (auto type = get_string_property(props, "Type")) {
            ensure().PartitionType = std::move(*type);
          }
          break;
        case Kind::PartitionTable:
          ensure().has_partition_table = true;
          break;
        case Kind::Loop:
          ensure().is_loop = true;
          break;
        case Kind::Other:
          break;
      }
      r = sd_bus_message_exit_container(m);
      if (r < 0) break;
    }
    // Exits the interface array, then the object's dict entry.
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r < 0) break;
    // An object's block is added only after both of its containers are closed, so a failed object
    // is never added.
    if (pending) snapshot.blocks.push_back(std::move(*pending));
  }
  // Closes the top-level array, since r is 0 after the last entry.
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r < 0) {
    error = errno_text(r);
    return false;
  }
  mark_cleartext_blocks(snapshot.blocks);
  out = std::move(snapshot);
  return true;
}

}  // namespace tolvex
