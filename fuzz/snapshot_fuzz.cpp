// Arbitrary bytes become the body of a GetManagedObjects reply built in
// memory: mostly a tree of the expected type (up to thousands of objects,
// paths repeated, values of any type, variants nested past what sd-bus
// reads), otherwise arguments of any signature and count. The decoder takes
// the tree or refuses the reply with a reason; what it takes goes on through
// the device list (twice, as a watch does) and the bar line.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "../tests/unit/udisks/message_builder.h"
#include "bus_values.h"
#include "device/device_internal.h"
#include "renderer/renderer.h"
#include "udisks/service.h"
#include "udisks/snapshot_decoder.h"
#include "util/utf8.h"

namespace {

using namespace tolvex;
using namespace tolvex::fuzzing;

// A few fixed paths that come up again and again, so that objects repeat and Drive properties
// point at drive objects that exist.
const char* const kPaths[] = {"/",
                              "/a",
                              "/org/freedesktop/UDisks2/block_devices/sdb",
                              "/org/freedesktop/UDisks2/block_devices/sdb1",
                              "/org/freedesktop/UDisks2/block_devices/dm_2d0",
                              "/org/freedesktop/UDisks2/drives/D",
                              "/org/freedesktop/UDisks2/drives/E"};
// The six block interfaces and Drive, plus two names the block set does not hold.
const char* const kInterfaces[] = {udisks::kBlock,
                                   udisks::kFilesystem,
                                   udisks::kEncrypted,
                                   udisks::kPartition,
                                   udisks::kPartitionTable,
                                   udisks::kLoop,
                                   udisks::kDrive,
                                   "org.freedesktop.UDisks2.Drive.Ata",
                                   "org.freedesktop.UDisks2.Job"};
// Names the decoder reads, plus "Symlinks" and "Other" as names outside every interface's own
// list.
const char* const kNames[] = {
    "Device",     "Drive",          "IdLabel",         "IdType",   "HintName", "Size",  "ReadOnly",
    "HintIgnore", "MountPoints",    "CleartextDevice", "Type",     "Vendor",   "Model", "Removable",
    "Ejectable",  "MediaRemovable", "Optical",         "Symlinks", "Other"};
// Signatures at or near the reply type: a changed inner type, a missing level, an extra argument,
// wrapped in a struct or an array, or a bare variant. Each one is split into complete types and
// filled with arbitrary values.
const char* const kNearMisses[] = {
    "a{oa{sa{sv}}}",  "a{oa{sa{ss}}}",   "a{sa{sa{sv}}}",  "a{oa{sv}}",
    "a{oa{sa{sv}}}s", "(a{oa{sa{sv}}})", "aa{oa{sa{sv}}}", "v",
    "a{oa{oa{sv}}}"};
// The last entry is not a sort order.
const char* const kSorts[] = {"mount_time", "name", "size", "insertion", "other"};

// Drive is not among these, so an object with only a Drive interface never counts as a block.
bool is_block_interface(std::string_view name) {
  for (const char* n : {udisks::kBlock, udisks::kFilesystem, udisks::kEncrypted, udisks::kPartition,
                        udisks::kPartitionTable, udisks::kLoop}) {
    if (name == n) return true;
  }
  return false;
}

// What was built, to hold the decoder to.
struct Tally {
  size_t drives = 0;           // Drive interfaces, repeats included
  size_t blocks = 0;           // objects with at least one block interface
  size_t partitions_only = 0;  // of those, with none but Partition: kept for a Type only
  // Shared by every container of the message, so that its deepest value can be compared with what
  // sd-bus will read.
  Depth depth;
};

// A quarter of the paths come from sixteen numbered block paths, half from the table and a quarter
// are random, so the same path often appears twice in one tree.
std::string path(Input& in) {
  switch (in.byte() % 4) {
    case 0:
      return "/org/freedesktop/UDisks2/block_devices/b" + std::to_string(in.byte() % 16);
    case 1:
      return object_path(in);
    default:
      return in.pick(kPaths);
  }
}

// The depth is entered before the open, even one that fails, so that the paired close always
// brings it back.
int open(sd_bus_message* m, char type, const char* contents, Depth& depth) {
  depth.enter();
  return sd_bus_message_open_container(m, type, contents);
}

// After a failure nothing more is closed in sd-bus, but the depth still drops and the error is
// passed on. That is why callers call it without testing r first.
int close(sd_bus_message* m, int r, Depth& depth) {
  depth.leave();
  return r >= 0 ? sd_bus_message_close_container(m) : r;
}

// A property value: mostly the types the readers take, else anything;
// only the former when `plain`.
int any_property_value(sd_bus_message* m, Input& in, Depth& depth, bool plain) {
  int r = 0;
  // With `plain` only cases 0 to 6 occur. Otherwise 7 builds a variant tower and 8 to 11 a variant
  // of any type.
  switch (in.byte() % (plain ? 7 : 12)) {
    case 0: {
      std::string s = in.text(24);
      return sd_bus_message_append(m, "v", "s", s.c_str());
    }
    case 1: {
      std::string p = path(in);
      return sd_bus_message_append(m, "v", "o", p.c_str());
    }
    case 2:
      return sd_bus_message_append(m, "v", "b", int{in.byte() & 1});
    case 3:
      return sd_bus_message_append(m, "v", "t", in.u64());
    case 4: {
      std::string bytes = in.bytes(24);
      r = open(m, 'v', "ay", depth);
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
      return close(m, r, depth);
    }
    case 5: {
      r = open(m, 'v', "aay", depth);
      if (r >= 0) r = open(m, 'a', "ay", depth);
      for (int n = in.byte() % 5; n > 0 && r >= 0; --n) {
        std::string item = in.bytes(24);
        r = sd_bus_message_append_array(m, 'y', item.data(), item.size());
      }
      // Both closes run even after a failed append, so the depth count ends where it began.
      r = close(m, r, depth);
      return close(m, r, depth);
    }
    case 6: {
      r = open(m, 'v', "as", depth);
      if (r >= 0) r = open(m, 'a', "s", depth);
      for (int n = in.byte() % 4; n > 0 && r >= 0; --n) {
        std::string item = in.text(24);
        r = sd_bus_message_append(m, "s", item.c_str());
      }
      r = close(m, r, depth);
      return close(m, r, depth);
    }
    case 7:
      // Between 1 and 140 levels, so some towers stay within sd-bus's read limit of 128 and some
      // go past it.
      return append_nested_variants(m, in, 1 + in.byte() % 140, depth);
    default:
      return append_typed(m, in, "v", depth);
  }
}

// The interface sets that the service's own objects carry.
const std::vector<std::string_view> kTypical[] = {
    {udisks::kDrive},
    {udisks::kBlock, udisks::kFilesystem},
    {udisks::kBlock, udisks::kPartition, udisks::kFilesystem},
    {udisks::kBlock, udisks::kEncrypted},
    {udisks::kBlock, udisks::kFilesystem, udisks::kLoop},
};

// Empty for PartitionTable, Loop and any unknown name, so property_name then falls back to kNames.
std::vector<std::string_view> own_properties(std::string_view iface) {
  if (iface == udisks::kBlock) {
    return {"Device", "Drive", "IdLabel", "IdType", "HintName", "Size", "ReadOnly", "HintIgnore"};
  }
  if (iface == udisks::kDrive) {
    return {"Vendor", "Model", "Removable", "Ejectable", "MediaRemovable", "Optical"};
  }
  if (iface == udisks::kFilesystem) return {"MountPoints"};
  if (iface == udisks::kEncrypted) return {"CleartextDevice"};
  if (iface == udisks::kPartition) return {"Type"};
  return {};
}

// One name in sixteen is random text. Otherwise it is half from kNames and half from the
// interface's own list: for Drive, the next byte mod 6 chooses among its six names.
std::string property_name(Input& in, std::string_view iface) {
  if (in.byte() % 16 == 0) return in.text(12);
  const auto own = own_properties(iface);
  if (own.empty() || in.byte() % 2 == 0) return in.pick(kNames);
  return std::string(own[in.byte() % own.size()]);
}

// The bytes go in as an array, trailing NUL included, so the value may contain NULs and invalid
// UTF-8 that the decoder has to cope with.
int byte_text(sd_bus_message* m, const std::string& bytes) {
  return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
}

// Text as UDisks2 sends paths: bytes ending in NUL, or now and then without.
std::string nul_ended(Input& in, std::string_view prefix) {
  std::string out = std::string(prefix) + in.bytes(12);
  // Seven values in eight get the NUL, the rest end without it.
  if (in.byte() % 8 != 0) out.push_back('\0');
  return out;
}

// Mostly the type the service gives the property, so that devices come of
// the tree; else any value.
int property_value(sd_bus_message* m, Input& in, std::string_view name, Depth& depth, bool plain) {
  // A quarter of the values ignore the name and may carry any type.
  if (in.byte() % 4 == 0) return any_property_value(m, in, depth, plain);
  int r = 0;
  if (name == "Device") {
    std::string device = nul_ended(in, "/dev/sd");
    r = open(m, 'v', "ay", depth);
    if (r >= 0) r = byte_text(m, device);
    return close(m, r, depth);
  }
  if (name == "MountPoints" || name == "Symlinks") {
    r = open(m, 'v', "aay", depth);
    if (r >= 0) r = open(m, 'a', "ay", depth);
    for (int n = in.byte() % 3; n > 0 && r >= 0; --n) r = byte_text(m, nul_ended(in, "/media/"));
    r = close(m, r, depth);
    return close(m, r, depth);
  }
  if (name == "Drive" || name == "CleartextDevice") {
    std::string target = path(in);
    return sd_bus_message_append(m, "v", "o", target.c_str());
  }
  if (name == "Size") return sd_bus_message_append(m, "v", "t", in.u64());
  for (std::string_view flag :
       {"ReadOnly", "HintIgnore", "Removable", "Ejectable", "MediaRemovable", "Optical"}) {
    if (name == flag) return sd_bus_message_append(m, "v", "b", int{in.byte() & 1});
  }
  // All other names (IdLabel, IdType, HintName, Type, Vendor, Model and the rest) get a string,
  // and a quarter of them get "vfat".
  std::string text = in.byte() % 4 == 0 ? std::string("vfat") : in.text(16);
  return sd_bus_message_append(m, "v", "s", text.c_str());
}

int append_tree(sd_bus_message* m, Input& in, Tally& tally) {
  // Now and then thousands of objects, each of them smaller.
  size_t count = 0;
  const uint8_t size = in.byte();
  // Only byte values 0xf0 to 0xff (16 of 256) choose a large tree. Its input wraps so that it
  // never runs out, it has 1000 to 1999 objects with fewer interfaces and properties each, and
  // only plain values, which keeps the message size in check.
  const bool large = size >= 0xf0;
  if (large) {
    in.wrap();
    count = 1000 + in.u16() % 1000;
  } else {
    // Zero to seven objects; the end of the input may stop the loop sooner.
    count = size % 8;
  }
  const int most_interfaces = large ? 3 : 5;
  const int most_properties = large ? 3 : 6;
  Depth& depth = tally.depth;
  int r = open(m, 'a', "{oa{sa{sv}}}", depth);
  for (size_t i = 0; i < count && r >= 0 && !in.exhausted(); ++i) {
    r = open(m, 'e', "oa{sa{sv}}", depth);
    std::string object = path(in);
    if (r >= 0) r = sd_bus_message_append(m, "o", object.c_str());
    if (r >= 0) r = open(m, 'a', "{sa{sv}}", depth);
    bool block = false;
    bool partition_only = true;
    // Half of the objects look like what the service sends: a drive, or a
    // block with a filesystem or an encrypted container, each property there
    // or not; the rest are any interfaces with any properties.
    const std::vector<std::string_view>* typical = in.byte() % 2 ? &in.pick(kTypical) : nullptr;
    // A typical object has exactly the interfaces of its set; any other object has zero up to one
    // less than the limit.
    const int interfaces =
        typical ? static_cast<int>(typical->size()) : in.byte() % most_interfaces;
    for (int n = 0; n < interfaces && r >= 0; ++n) {
      std::string iface = typical               ? std::string((*typical)[n])
                          : in.byte() % 16 == 0 ? dotted_name(in)
                                                : std::string(in.pick(kInterfaces));
      // Counted per interface written, so a path given twice or a Drive twice in one object adds
      // twice.
      tally.drives += iface == udisks::kDrive;
      block = block || is_block_interface(iface);
      // This stays true only while every block interface seen is Partition. {Partition} alone
      // stays true, {Block, Partition} turns false, and an object with no block interface never
      // counts because `block` stays false.
      partition_only =
          partition_only && (!is_block_interface(iface) || iface == udisks::kPartition);
      r = open(m, 'e', "sa{sv}", depth);
      if (r >= 0) r = sd_bus_message_append(m, "s", iface.c_str());
      if (r >= 0) r = open(m, 'a', "{sv}", depth);
      std::vector<std::string> names;
      if (typical) {
        for (std::string_view name : own_properties(iface)) {
          // Each of the interface's own properties is left out one time in eight.
          if (in.byte() % 8 != 0) names.emplace_back(name);
        }
      } else {
        for (int p = in.byte() % most_properties; p > 0; --p) {
          names.push_back(property_name(in, iface));
        }
      }
      for (const std::string& name : names) {
        if (r < 0) break;
        r = open(m, 'e', "sv", depth);
        if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
        if (r >= 0) r = property_value(m, in, name, depth, large);
        // This runs even after a failure, keeping the depth balanced.
        r = close(m, r, depth);
      }
      // These close the property array and then the interface entry.
      r = close(m, r, depth);
      r = close(m, r, depth);
    }
    // These close the interface array and then the object entry.
    r = close(m, r, depth);
    r = close(m, r, depth);
    // Every object counts, even one whose path repeats an earlier one.
    tally.blocks += block;
    tally.partitions_only += block && partition_only;
  }
  return close(m, r, depth);
}

// Every block needs a path, a UTF-8 Device and non-empty UTF-8 mount points. Its cleartext mark
// must agree with the set of paths that collect_cleartext_paths finds.
void check_snapshot(const UdisksSnapshot& snapshot) {
  auto cleartext = collect_cleartext_paths(snapshot.blocks);
  for (const BlockInfo& b : snapshot.blocks) {
    check(!b.object_path.empty(), "block without a path");
    check(is_valid_utf8(b.Device), "Device not UTF-8");
    for (const std::string& point : b.MountPoints) {
      check(!point.empty() && is_valid_utf8(point), "mount point empty or not UTF-8");
    }
    check(b.is_cleartext == cleartext.contains(b.object_path), "cleartext mark");
  }
}

// The devices of the snapshot, twice with the same bookkeeping as a watch
// keeps it, then the bar line.
void check_downstream(const UdisksSnapshot& snapshot, Input& in) {
  Config config;
  // The sort, hidden flag and device limit (0 to 3) all come from the input left over after the
  // tree.
  config.sort = in.pick(kSorts);
  config.show_hidden = in.byte() & 1;
  config.max_devices = in.byte() % 4;
  // The clock is fixed at 1000. Usage depends only on the mount point's length: none when the
  // length is divisible by 3, otherwise length 8 gives 8000, 8, 7992 and true.
  const device_detail::Environment env{[] { return int64_t{1000}; },
                                       [](const std::string& point) -> std::optional<FsUsage> {
                                         if (point.size() % 3 == 0) return std::nullopt;
                                         const uint64_t n = point.size();
                                         return FsUsage{n * 1000, n, n * 999, n % 2 == 0};
                                       }};
  // These maps and the sequence counter carry over from the first build into the second, so the
  // second has to keep the same order and the same insertion numbers.
  MountedSinceMap mounted_since;
  FirstSeenMap first_seen;
  uint64_t next_seq = 0;
  auto first =
      device_detail::build_devices(snapshot, config, mounted_since, first_seen, next_seq, env);
  auto again =
      device_detail::build_devices(snapshot, config, mounted_since, first_seen, next_seq, env);
  // Each device has to come from some block, and the device limit can only shorten the list.
  check(first.size() <= snapshot.blocks.size(), "more devices than blocks");
  check(again.size() == first.size(), "second list differs in size");
  std::unordered_set<std::string> paths;
  for (const BlockInfo& b : snapshot.blocks) paths.insert(b.object_path);
  for (size_t i = 0; i < first.size(); ++i) {
    check(paths.contains(first[i].object_path), "device from no block");
    check(is_valid_utf8(first[i].name), "name not UTF-8");
    check(again[i].object_path == first[i].object_path &&
              again[i].insertion_seq == first[i].insertion_seq,
          "second list in another order");
  }
  RenderOutput out = render_bar_output(config, first);
  check(is_valid_utf8(out.json_line), "bar line not UTF-8");
  // The bar reads one JSON document per line, so an embedded newline would split it.
  check(out.json_line.find('\n') == std::string::npos, "bar line spans lines");
  check(nlohmann::json::accept(out.json_line), "bar line not JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and kept for every input; each run only makes a new message on it.
  static tolvex::testing::OfflineBus bus;
  Input in(data, size);
  MessagePtr m = bus.new_message();
  Tally tally;
  bool tree_only = false;
  int r = 0;
  // Six values in ten build the tree alone. 6 puts up to two arguments before it, 7 puts them
  // after it, 8 writes only arguments, and 9 uses a near-miss signature.
  const uint8_t shape = in.byte() % 10;
  if (shape <= 5) {
    tree_only = true;
    r = append_tree(m.get(), in, tally);
  } else if (shape == 6) {
    r = append_arguments(m.get(), in, 2, tally.depth);
    if (r >= 0) r = append_tree(m.get(), in, tally);
  } else if (shape == 7) {
    r = append_tree(m.get(), in, tally);
    if (r >= 0) r = append_arguments(m.get(), in, 2, tally.depth);
  } else if (shape == 8) {
    r = append_arguments(m.get(), in, 4, tally.depth);
  } else {
    std::string_view type = in.pick(kNearMisses);
    for (size_t at = 0; at < type.size() && r >= 0;) {
      size_t end = type_end(type, at);
      r = append_typed(m.get(), in, type.substr(at, end - at), tally.depth);
      at = end;
    }
  }
  // sd-bus refused the message; no peer could send it.
  if (r < 0) return 0;  // sd-bus refused the message; no peer could send it
  tolvex::testing::OfflineBus::finish(m.get());
  // The message is sealed first, and bodies whose signature a peer could not send are dropped.
  if (!receivable(m.get())) return 0;

  const char* signature = sd_bus_message_get_signature(m.get(), true);
  const bool expected_type =
      std::string_view(signature ? signature : "") == kManagedObjectsSignature;
  UdisksSnapshot snapshot;
  std::string error;
  const bool ok = decode_managed_objects(m.get(), snapshot, error);
  // Every refusal has to come with a reason, whatever the body.
  check(ok || !error.empty(), "refused without a reason");
  if (!expected_type) {
    check(!ok, "took a reply of another type");
    return 0;
  }
  // A tree of the right type has to be taken exactly when its deepest container is within what
  // sd-bus reads, and refused otherwise.
  check(ok == (tally.depth.most <= kContainerLimit), "took too deep, or refused a readable tree");
  if (!ok) return 0;
  // Only when the tree was written alone is the tally sure to describe the whole body.
  if (tree_only) {
    check(snapshot.drives.size() == tally.drives, "drive count");
    // Decoded blocks lie between the number of block objects minus those with Partition alone, and
    // that number itself. With 3 block objects, one of them Partition only, 2 or 3 blocks are
    // allowed.
    check(snapshot.blocks.size() <= tally.blocks &&
              snapshot.blocks.size() + tally.partitions_only >= tally.blocks,
          "block count");
  }
  check_snapshot(snapshot);
  // This reads the configuration from the bytes that follow the tree.
  check_downstream(snapshot, in);
  return 0;
}
