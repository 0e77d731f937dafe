/*
 * Encodes object trees as GetManagedObjects replies on an offline bus and decodes them with
 * decode_managed_objects, checking which interfaces produce drive and block records and how each
 * property is read. The cases cover record order, byte arrays turned into text, property types
 * that are accepted or rejected, nested values skipped without losing later data, and how
 * cleartext devices are tied to encrypted ones. The last tests cover collect_cleartext_paths, the
 * property map readers and the error for a reply of another type.
 */
#include "udisks/snapshot_decoder.h"

#include <gtest/gtest.h>

#include "message_builder.h"
#include "udisks/service.h"

namespace tolvex {
namespace {

using namespace tolvex::testing;
using namespace std::string_literals;

const std::string kBlockPath = "/org/freedesktop/UDisks2/block_devices/sdb1";
const std::string kDrivePath = "/org/freedesktop/UDisks2/drives/Stick";

// Failures are reported through EXPECT, not ASSERT, so a snapshot is returned even when decoding
// failed.
UdisksSnapshot decode(const std::vector<Object>& objects) {
  OfflineBus bus;
  MessagePtr m = bus.managed_objects(objects);
  EXPECT_TRUE(m);
  UdisksSnapshot snapshot;
  std::string error;
  EXPECT_TRUE(decode_managed_objects(m.get(), snapshot, error)) << error;
  return snapshot;
}

// Wraps the interfaces in one object at kBlockPath; a default BlockInfo is returned when no block
// came out, so field checks still run and fail visibly.
BlockInfo decode_one_block(std::vector<Iface> ifaces) {
  UdisksSnapshot s = decode({{kBlockPath, std::move(ifaces)}});
  EXPECT_EQ(s.blocks.size(), 1u);
  return s.blocks.empty() ? BlockInfo{} : s.blocks.front();
}

// The Manager object yields no record and Serial is not decoded; loop0 has Loop and PartitionTable
// but no Block interface, yet still becomes a block.
TEST(SnapshotDecoder, ReadsATypicalTreeInWireOrder) {
  UdisksSnapshot s = decode({
      {"/org/freedesktop/UDisks2/Manager",
       {{"org.freedesktop.UDisks2.Manager", {{"Version", v_s("2.9.4")}}}}},
      {kDrivePath,
       {{udisks::kDrive,
         {{"Vendor", v_s("Acme")},
          {"Model", v_s("Stick")},
          {"Removable", v_b(true)},
          {"Ejectable", v_b(true)},
          {"MediaRemovable", v_b(false)},
          {"Optical", v_b(true)},
          {"Serial", v_s("ignored")}}}}},
      {kBlockPath,
       {{udisks::kBlock,
         {{"Device", v_ay("/dev/sdb1\0"s)},
          {"Symlinks", v_aay({"/dev/disk/by-id/x\0"s})},
          {"Drive", v_o(kDrivePath)},
          {"IdLabel", v_s("STICK")},
          {"IdType", v_s("ext4")},
          {"HintName", v_s("My stick")},
          {"Size", v_t(8000000000)},
          {"ReadOnly", v_b(true)},
          {"HintIgnore", v_b(true)}}},
        {udisks::kFilesystem, {{"MountPoints", v_aay({"/media/u/STICK\0"s})}}},
        {udisks::kPartition, {{"Type", v_s("0x83")}, {"Number", v_u(1)}}}}},
      {"/org/freedesktop/UDisks2/block_devices/loop0",
       {{udisks::kLoop, {{"BackingFile", v_ay("/img\0"s)}}}, {udisks::kPartitionTable, {}}}},
  });
  ASSERT_EQ(s.drives.size(), 1u);
  const DriveInfo& d = s.drives[0];
  EXPECT_EQ(d.object_path, kDrivePath);
  EXPECT_EQ(d.Vendor, "Acme");
  EXPECT_EQ(d.Model, "Stick");
  EXPECT_TRUE(d.Removable && d.Ejectable && d.Optical);
  EXPECT_FALSE(d.MediaRemovable);

  // Blocks keep wire order: sdb1 first, loop0 second.
  ASSERT_EQ(s.blocks.size(), 2u);
  const BlockInfo& b = s.blocks[0];
  EXPECT_EQ(b.object_path, kBlockPath);
  EXPECT_EQ(b.Device, "/dev/sdb1");
  EXPECT_EQ(b.Drive, kDrivePath);
  EXPECT_EQ(b.IdLabel, "STICK");
  EXPECT_EQ(b.IdType, "ext4");
  EXPECT_EQ(b.HintName, "My stick");
  EXPECT_EQ(b.PartitionType, "0x83");
  EXPECT_EQ(b.Size, 8000000000u);
  EXPECT_TRUE(b.ReadOnly && b.HintIgnore && b.has_filesystem);
  EXPECT_EQ(b.MountPoints, std::vector<std::string>{"/media/u/STICK"});
  // A Partition interface sets PartitionType but not has_partition_table, which only the
  // PartitionTable interface sets.
  EXPECT_FALSE(b.has_encrypted || b.has_partition_table || b.is_loop || b.is_cleartext);

  const BlockInfo& loop = s.blocks[1];
  EXPECT_TRUE(loop.is_loop && loop.has_partition_table);
  EXPECT_EQ(loop.Device, "");
  EXPECT_FALSE(loop.has_filesystem);
}

TEST(SnapshotDecoder, RecordsPerObject) {
  // Drive alone: a drive only; Block with Drive on one object: one of each.
  UdisksSnapshot s = decode(
      {{"/d", {{udisks::kDrive, {}}}}, {"/both", {{udisks::kDrive, {}}, {udisks::kBlock, {}}}}});
  ASSERT_EQ(s.drives.size(), 2u);
  ASSERT_EQ(s.blocks.size(), 1u);
  EXPECT_EQ(s.blocks[0].object_path, "/both");
  // Drives keep input order too, so "/both" is second after "/d".
  EXPECT_EQ(s.drives[1].object_path, "/both");

  EXPECT_TRUE(decode({}).blocks.empty());
}

// Partition alone makes a block only when Type reads as text: a missing Type or a uint32 gives
// none, while an object path is taken as text.
TEST(SnapshotDecoder, PartitionAloneNeedsTextType) {
  EXPECT_TRUE(decode({{"/p", {{udisks::kPartition, {}}}}}).blocks.empty());
  EXPECT_TRUE(decode({{"/p", {{udisks::kPartition, {{"Type", v_u(131)}}}}}}).blocks.empty());
  UdisksSnapshot s = decode({{"/p", {{udisks::kPartition, {{"Type", v_o("/x")}}}}}});
  ASSERT_EQ(s.blocks.size(), 1u);
  EXPECT_EQ(s.blocks[0].object_path, "/p");
  EXPECT_EQ(s.blocks[0].PartitionType, "/x");
  EXPECT_EQ(s.blocks[0].Device, "");
  EXPECT_FALSE(s.blocks[0].has_filesystem);
}

// Trailing NULs are stripped but an inner NUL stays; bytes that are not valid UTF-8 become the
// replacement sequence shown; a string-typed Device is rejected and reads as empty.
TEST(SnapshotDecoder, DeviceBytesBecomeText) {
  const struct {
    ValueWriter value;
    std::string want;
  } cases[] = {
      {v_ay("/dev/sdb1\0"s), "/dev/sdb1"},
      {v_ay("/dev/sdb1\0\0\0"s), "/dev/sdb1"},
      {v_ay(""), ""},
      {v_ay("\0\0"s), ""},
      {v_ay("a\0b\0"s), "a\0b"s},
      {v_ay("/dev/x\xFF\0"s), "/dev/x\xEF\xBF\xBD"},
      {v_ay("\xE2\x82\0"s), "\xEF\xBF\xBD"},
      {v_s("/dev/sdb1"), ""},  // must be a byte array
  };
  for (const auto& c : cases) {
    BlockInfo b = decode_one_block({{udisks::kBlock, {{"Device", c.value}}}});
    EXPECT_EQ(b.Device, c.want);
  }
}

TEST(SnapshotDecoder, MountPoints) {
  BlockInfo b = decode_one_block(
      {{udisks::kFilesystem, {{"MountPoints", v_aay({"/media/a\0"s, "\0"s, ""})}}}});
  // Entries that are empty once trailing NULs are stripped are dropped.
  EXPECT_EQ(b.MountPoints, std::vector<std::string>{"/media/a"});

  // has_filesystem follows the presence of a MountPoints property of any type, not of the
  // Filesystem interface alone; a wrongly typed or empty list still yields no mount points.
  const struct {
    std::vector<Prop> props;
    bool has_filesystem;
  } cases[] = {
      {{{"MountPoints", v_aay({})}}, true},
      {{{"MountPoints", v_as({"/media/a"})}}, true},
      {{{"Size", v_t(1)}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    BlockInfo e = decode_one_block({{udisks::kFilesystem, c.props}});
    EXPECT_TRUE(e.MountPoints.empty());
    EXPECT_EQ(e.has_filesystem, c.has_filesystem);
  }
}

// Size must be uint64 and booleans must be b, or the field keeps its default; for text fields,
// strings and object paths are interchangeable, e.g. Drive as a string and IdType as a path.
TEST(SnapshotDecoder, PropertyTypesAreChecked) {
  BlockInfo b = decode_one_block({{udisks::kBlock,
                                   {{"Size", v_u(42)},
                                    {"ReadOnly", v_s("true")},
                                    {"HintIgnore", v_t(1)},
                                    {"IdLabel", v_b(true)},
                                    {"Drive", v_s("/drive/as/string")},
                                    {"IdType", v_o("/as/path")}}}});
  EXPECT_EQ(b.Size, 0u);
  EXPECT_FALSE(b.ReadOnly);
  EXPECT_FALSE(b.HintIgnore);
  EXPECT_EQ(b.IdLabel, "");
  EXPECT_EQ(b.Drive, "/drive/as/string");
  EXPECT_EQ(b.IdType, "/as/path");

  // Drive properties get the same type checks as block properties.
  UdisksSnapshot s =
      decode({{"/d", {{udisks::kDrive, {{"Removable", v_s("yes")}, {"Vendor", v_t(3)}}}}}});
  ASSERT_EQ(s.drives.size(), 1u);
  EXPECT_FALSE(s.drives[0].Removable);
  EXPECT_EQ(s.drives[0].Vendor, "");
}

TEST(SnapshotDecoder, OddValuesDoNotDerailTheRest) {
  // A nested value where a plain one was expected, then more properties,
  // interfaces and objects that must still be read.
  ValueWriter nested = [](sd_bus_message* m) {
    // Each step runs only if the previous one succeeded, and r reports the first failure to the
    // message builder.
    int r = sd_bus_message_open_container(m, 'v', "a(sa{sv})");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", "fstab");
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "dir", "ay", 2, "/m");
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  };
  UdisksSnapshot s = decode(
      {{"/b",
        {{udisks::kBlock, {{"Size", nested}, {"Configuration", nested}, {"IdLabel", v_s("L")}}},
         {udisks::kFilesystem, {{"MountPoints", nested}}},
         {udisks::kEncrypted, {{"CleartextDevice", nested}}}}},
       {"/d", {{udisks::kDrive, {{"Model", nested}, {"Optical", v_b(true)}}}}}});
  // Every nested value is skipped whole, so IdLabel after two of them, the Filesystem and
  // Encrypted flags, and the second object's Optical all still arrive.
  ASSERT_EQ(s.blocks.size(), 1u);
  EXPECT_EQ(s.blocks[0].IdLabel, "L");
  EXPECT_TRUE(s.blocks[0].has_filesystem);
  EXPECT_TRUE(s.blocks[0].has_encrypted);
  ASSERT_EQ(s.drives.size(), 1u);
  EXPECT_TRUE(s.drives[0].Optical);
}

// Interface names match exactly and case-sensitively, so suffixed, extended or lower-case names
// produce no records.
TEST(SnapshotDecoder, OnlyExactInterfaceNames) {
  UdisksSnapshot s = decode({{"/x",
                              {{"org.freedesktop.UDisks2.Drive.Ata", {{"Removable", v_b(true)}}},
                               {"org.freedesktop.UDisks2.BlockX", {}},
                               {"org.freedesktop.udisks2.Block", {}},
                               {"org.freedesktop.UDisks2.Loop.Extra", {}}}}});
  EXPECT_TRUE(s.drives.empty());
  EXPECT_TRUE(s.blocks.empty());
}

TEST(SnapshotDecoder, CleartextMarking) {
  auto crypt = [](std::string path, ValueWriter cleartext) {
    return Object{std::move(path),
                  {{udisks::kBlock, {}}, {udisks::kEncrypted, {{"CleartextDevice", cleartext}}}}};
  };
  auto plain = [](std::string path) { return Object{std::move(path), {{udisks::kBlock, {}}}}; };

  // UDisks2's "/" for "no cleartext device" reads as none, and marks nothing.
  UdisksSnapshot locked = decode({crypt("/c", v_o("/")), plain("/")});
  for (const BlockInfo& b : locked.blocks) EXPECT_FALSE(b.is_cleartext) << b.object_path;
  ASSERT_EQ(locked.blocks.size(), 2u);
  EXPECT_EQ(locked.blocks[0].CleartextDevice, "");

  // Only /dm0, named by /c's CleartextDevice, is marked; the encrypted block and an unrelated one
  // are not.
  UdisksSnapshot open = decode({plain("/dm0"), crypt("/c", v_o("/dm0")), plain("/other")});
  ASSERT_EQ(open.blocks.size(), 3u);
  EXPECT_TRUE(open.blocks[0].is_cleartext);
  EXPECT_FALSE(open.blocks[1].is_cleartext);
  EXPECT_FALSE(open.blocks[2].is_cleartext);
  EXPECT_EQ(open.blocks[1].CleartextDevice, "/dm0");

  // A CleartextDevice naming no object in the tree marks nothing.
  UdisksSnapshot dangling = decode({crypt("/c", v_o("/gone")), plain("/dm0")});
  for (const BlockInfo& b : dangling.blocks) EXPECT_FALSE(b.is_cleartext);

  // Encrypted without Block still yields a block, with no cleartext path.
  BlockInfo bare = decode_one_block({{udisks::kEncrypted, {}}});
  EXPECT_TRUE(bare.has_encrypted);
  EXPECT_EQ(bare.CleartextDevice, "");
}

// Blocks 0 and 3 have empty CleartextDevice and are left out; the two "/a" entries collapse into
// one.
TEST(SnapshotDecoder, CollectCleartextPaths) {
  std::vector<BlockInfo> blocks(4);
  blocks[1].CleartextDevice = "/a";
  blocks[2].CleartextDevice = "/a";
  EXPECT_EQ(collect_cleartext_paths(blocks), (std::unordered_set<std::string>{"/a"}));
}

// The error names the actual signature in quotes; a reply with an empty body fails as well, with
// some message.
TEST(SnapshotDecoder, ReplyOfAnotherTypeIsAnError) {
  OfflineBus bus;
  MessagePtr m = bus.new_message();
  ASSERT_GE(sd_bus_message_append(m.get(), "as", 1, "x"), 0);
  OfflineBus::finish(m.get());
  UdisksSnapshot snapshot;
  std::string error;
  ASSERT_FALSE(decode_managed_objects(m.get(), snapshot, error));
  EXPECT_NE(error.find("'as'"), std::string::npos) << error;

  MessagePtr empty = bus.new_message();
  OfflineBus::finish(empty.get());
  error.clear();
  EXPECT_FALSE(decode_managed_objects(empty.get(), snapshot, error));
  EXPECT_FALSE(error.empty());
}

// With key "S" listed twice, the later value wins; object paths read as strings, names match
// case-sensitively, and a uint64 does not read as a bool.
TEST(SnapshotDecoder, PropertyReaders) {
  PropertyMap map = {{"S", PropertyValue::of_string("s")},
                     {"O", PropertyValue::of_path("/o")},
                     {"B", PropertyValue::of_bool(true)},
                     {"T", PropertyValue::of_uint64(7)},
                     {"S", PropertyValue::of_string("later")}};
  EXPECT_EQ(get_string_property(map, "S"), "later");
  EXPECT_EQ(get_string_property(map, "O"), "/o");
  EXPECT_EQ(get_string_property(map, "B"), std::nullopt);
  EXPECT_EQ(get_string_property(map, "s"), std::nullopt);
  EXPECT_EQ(get_string_property({}, "S"), std::nullopt);
  EXPECT_EQ(get_bool_property(map, "B"), true);
  EXPECT_EQ(get_bool_property(map, "T"), std::nullopt);
  EXPECT_EQ(get_bool_property(map, "X"), std::nullopt);
}

}  // namespace
}  // namespace tolvex
