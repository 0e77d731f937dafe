#pragma once
// Turns a GetManagedObjects reply into a UdisksSnapshot, in one pass over
// the message; no bus traffic, so it is testable on messages built in memory.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "udisks/snapshot_types.h"

namespace tolvex {

struct ObjectPathValue {
  std::string path;
};
struct ByteArrayValue {
  std::string bytes;
};
struct ByteArrayListValue {
  std::vector<std::string> items;
};
// Any type that no reader takes; its contents were skipped.
struct OtherValue {
  std::string signature;
};
using PropertyValue = std::variant<OtherValue, std::string, ObjectPathValue, bool, uint64_t,
                                   ByteArrayValue, ByteArrayListValue>;
// One interface's properties, in wire order; a repeated name: the last wins.
using PropertyMap = std::vector<std::pair<std::string, PropertyValue>>;

enum class BlockInterface { Block, Filesystem, Encrypted };

const PropertyValue* find_property(const PropertyMap& map, std::string_view name);
// Text from a string (s) or an object path (o); none for any other type.
std::optional<std::string> get_string_property(const PropertyMap& map, std::string_view name);
std::optional<bool> get_bool_property(const PropertyMap& map, std::string_view name);

void apply_block_properties(const PropertyMap& map, BlockInfo& block, BlockInterface which);
void apply_drive_properties(const PropertyMap& map, DriveInfo& drive);

// Every CleartextDevice that is neither empty nor "/".
std::unordered_set<std::string> collect_cleartext_paths(const std::vector<BlockInfo>& blocks);
void mark_cleartext_blocks(std::vector<BlockInfo>& blocks);

inline constexpr const char* kManagedObjectsSignature = "a{oa{sa{sv}}}";

// Reads the body of `reply` from its current position (a fresh or rewound
// message). A reply of another signature is an error.
std::expected<UdisksSnapshot, std::string> decode_managed_objects(sd_bus_message* reply);

}  // namespace tolvex
