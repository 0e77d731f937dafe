#pragma once
// Turns a GetManagedObjects reply into a UdisksSnapshot, in one pass over
// the message; no bus traffic, so it is testable on messages built in memory.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "udisks/snapshot_types.h"

namespace tolvex {

// A property's value as far as a reader needs it; types that no reader
// takes keep only their signature.
struct PropertyValue {
  enum class Type { Other, String, ObjectPath, Bool, UInt64, ByteArray, ByteArrayList };
  Type type = Type::Other;
  std::string text;                // String, ObjectPath, ByteArray; Other: the signature
  std::vector<std::string> items;  // ByteArrayList
  uint64_t number = 0;
  bool flag = false;

  static PropertyValue of_string(std::string s) {
    return {Type::String, std::move(s), {}, 0, false};
  }
  static PropertyValue of_path(std::string p) {
    return {Type::ObjectPath, std::move(p), {}, 0, false};
  }
  static PropertyValue of_bool(bool b) { return {Type::Bool, {}, {}, 0, b}; }
  static PropertyValue of_uint64(uint64_t n) { return {Type::UInt64, {}, {}, n, false}; }
  static PropertyValue of_bytes(std::string b) {
    return {Type::ByteArray, std::move(b), {}, 0, false};
  }
  static PropertyValue of_byte_arrays(std::vector<std::string> items) {
    return {Type::ByteArrayList, {}, std::move(items), 0, false};
  }
  static PropertyValue of_other(std::string signature) {
    return {Type::Other, std::move(signature), {}, 0, false};
  }
};
// One interface's properties, in wire order; a repeated name: the last wins.
using PropertyMap = std::vector<std::pair<std::string, PropertyValue>>;

enum class BlockInterface { Block, Filesystem, Encrypted };

const PropertyValue* find_property(const PropertyMap& map, std::string_view name);
// Text from a string (s) or an object path (o); none for any other type.
std::optional<std::string> get_string_property(const PropertyMap& map, std::string_view name);
std::optional<bool> get_bool_property(const PropertyMap& map, std::string_view name);

void apply_block_properties(const PropertyMap& map, BlockInfo& block, BlockInterface which);
void apply_drive_properties(const PropertyMap& map, DriveInfo& drive);

// Every CleartextDevice that is not empty.
std::unordered_set<std::string> collect_cleartext_paths(const std::vector<BlockInfo>& blocks);
void mark_cleartext_blocks(std::vector<BlockInfo>& blocks);

inline constexpr const char* kManagedObjectsSignature = "a{oa{sa{sv}}}";

// Reads the body of `reply` from its current position (a fresh or rewound
// message) into `out`. False, with the text in `error`, for a reply of
// another signature. Kept free of <expected> so that the fuzzer's clang
// can build it.
bool decode_managed_objects(sd_bus_message* reply, UdisksSnapshot& out, std::string& error);

}  // namespace tolvex
