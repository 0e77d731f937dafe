/*
 * Tests build_devices, which turns a UdisksSnapshot of blocks and drives into the Device records a
 * user sees. Each case feeds a hand-built snapshot through testing::Listing, with a fake clock and
 * statvfs. Listing keeps mounted_since, first_seen and next_seq across calls as a watching caller
 * would, so later builds see the state earlier builds left. The cases cover which blocks are
 * listed, how fields come from the block, its drive and the mount's usage, hiding, display names,
 * sequence numbers, mount times and the sort orders. The last real-system case calls build_devices
 * directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "fixtures.h"

namespace tolvex {
namespace {

using testing::FakeSystem;
using testing::fs_block;
using testing::Listing;
using testing::paths_of;
using testing::stick_drive;

// what names the case, change edits the default block and drive before the build, and listed says
// whether one device comes out.
struct FilterCase {
  const char* what;
  std::function<void(BlockInfo&, DriveInfo&)> change;
  bool listed;
};

TEST(BuildDevices, KeepsOnlyFilesystemsAndContainersOnRemovableDrives) {
  // The base is an ext4 block on a removable stick, which is listed; each case changes one thing.
  // A block counts when it has a filesystem or an encrypted container. It drops out when it has a
  // partition table, is cleartext, is a loop device, or lacks a node, a drive, or a drive present
  // in the snapshot. Media removable, optical or ejectable alone keeps a drive; with Removable and
  // MediaRemovable both off and nothing else set, it is dropped.
  const FilterCase cases[] = {
      {"plain stick", [](BlockInfo&, DriveInfo&) {}, true},
      {"disk with partition table", [](BlockInfo& b, DriveInfo&) { b.has_partition_table = true; },
       false},
      {"cleartext of unlocked volume", [](BlockInfo& b, DriveInfo&) { b.is_cleartext = true; },
       false},
      {"loop device", [](BlockInfo& b, DriveInfo&) { b.is_loop = true; }, false},
      {"no block node", [](BlockInfo& b, DriveInfo&) { b.Device.clear(); }, false},
      {"neither filesystem nor encrypted",
       [](BlockInfo& b, DriveInfo&) { b.has_filesystem = false; }, false},
      {"encrypted container only",
       [](BlockInfo& b, DriveInfo&) {
         b.has_filesystem = false;
         b.has_encrypted = true;
       },
       true},
      {"no drive", [](BlockInfo& b, DriveInfo&) { b.Drive.clear(); }, false},
      {"drive not in snapshot", [](BlockInfo& b, DriveInfo&) { b.Drive = "/drives/other"; }, false},
      {"fixed drive", [](BlockInfo&, DriveInfo& d) { d.Removable = d.MediaRemovable = false; },
       false},
      {"optical only",
       [](BlockInfo&, DriveInfo& d) {
         d.Removable = d.MediaRemovable = false;
         d.Optical = true;
       },
       true},
      {"ejectable only",
       [](BlockInfo&, DriveInfo& d) {
         d.Removable = d.MediaRemovable = false;
         d.Ejectable = true;
       },
       true},
      {"media removable only", [](BlockInfo&, DriveInfo& d) { d.Removable = false; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UdisksSnapshot snap;
    snap.blocks.push_back(fs_block("/blocks/sdb", "/dev/sdb"));
    snap.drives.push_back(stick_drive());
    // change runs after push_back, so it edits the copies held inside the snapshot.
    c.change(snap.blocks[0], snap.drives[0]);
    Listing listing;
    EXPECT_EQ(listing.build(snap).size(), c.listed ? 1u : 0u);
  }
}

TEST(BuildDevices, WholeDiskIsSkippedButItsPartitionsAreListed) {
  UdisksSnapshot snap;
  BlockInfo disk = fs_block("/blocks/sdb", "/dev/sdb");
  disk.has_filesystem = false;
  disk.has_partition_table = true;
  snap.blocks = {disk, fs_block("/blocks/sdb1", "/dev/sdb1"),
                 fs_block("/blocks/sdb2", "/dev/sdb2")};
  snap.drives = {stick_drive()};
  Listing listing;
  // Insertion order keeps the two partitions in the order they were first seen, which here is
  // snapshot order.
  listing.config.sort = "insertion";
  EXPECT_EQ(paths_of(listing.build(snap)),
            (std::vector<std::string>{"/blocks/sdb1", "/blocks/sdb2"}));
}

// cleartext is the block's CleartextDevice: empty means the container is locked and no cleartext
// path is reported.
TEST(BuildDevices, EncryptionStateAndDriveFlags) {
  struct Case {
    const char* what;
    std::string cleartext;
    bool locked;
    std::string cleartext_path;
  } cases[] = {
      {"cleartext empty", "", true, ""},
      {"unlocked", "/blocks/dm_2d0", false, "/blocks/dm_2d0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BlockInfo b = fs_block("/blocks/sdb1", "/dev/sdb1");
    b.has_filesystem = false;
    b.has_encrypted = true;
    // With IdType cleared, the device still reports crypto_LUKS, while the typed block below keeps
    // its own crypto_LUKS2.
    b.IdType.clear();
    b.CleartextDevice = c.cleartext;
    // Aggregate order is blocks, then drives.
    UdisksSnapshot snap{{b}, {stick_drive()}};
    Listing listing;
    auto devices = listing.build(snap);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].encrypted);
    EXPECT_EQ(devices[0].locked, c.locked);
    EXPECT_EQ(devices[0].cleartext_path, c.cleartext_path);
    EXPECT_EQ(devices[0].fs_type, "crypto_LUKS");
    EXPECT_FALSE(devices[0].mounted);
    // Unmounted, capacity is the block's Size.
    EXPECT_EQ(devices[0].capacity, b.Size);
  }

  BlockInfo typed = fs_block("/blocks/sdb1", "/dev/sdb1");
  typed.has_encrypted = true;
  typed.IdType = "crypto_LUKS2";
  DriveInfo optical = stick_drive();
  optical.Removable = optical.MediaRemovable = false;
  optical.Optical = true;
  Listing listing;
  auto devices = listing.build({{typed}, {optical}});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].fs_type, "crypto_LUKS2");
  // A drive that is only optical reports neither can_power_off nor ejectable; the ejectable-only
  // drive below reports both.
  EXPECT_FALSE(devices[0].can_power_off);
  EXPECT_FALSE(devices[0].ejectable);

  DriveInfo ejectable = stick_drive();
  ejectable.Removable = ejectable.MediaRemovable = false;
  ejectable.Ejectable = true;
  devices = listing.build({{fs_block("/blocks/sdb1", "/dev/sdb1")}, {ejectable}});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_TRUE(devices[0].can_power_off);
  EXPECT_TRUE(devices[0].ejectable);
  EXPECT_EQ(devices[0].drive_path, "/drives/stick");
  EXPECT_EQ(devices[0].block_device, "/dev/sdb1");
}

TEST(BuildDevices, MountPointSizesAndReadOnly) {
  // FsUsage fields in order: total, used, available, read_only; the second is a full read-only
  // filesystem.
  const FsUsage writable{1000, 300, 700, false};
  const FsUsage read_only{2000, 2000, 0, true};
  // The first non-empty mount point counts. Unmounted devices show block Size with zero used and
  // free. A mount whose statvfs fails shows all zeros and keeps the block's ReadOnly. A filesystem
  // reported read-only makes the device read-only even on a writable block.
  struct Case {
    const char* what;
    std::vector<std::string> mount_points;
    std::optional<FsUsage> usage;
    bool block_read_only;
    std::string mount_point;
    uint64_t capacity, used, free;
    bool read_only;
  } cases[] = {
      {"unmounted shows block size", {}, std::nullopt, false, "", 32'000'000'000, 0, 0, false},
      {"empty entries only", {"", ""}, std::nullopt, false, "", 32'000'000'000, 0, 0, false},
      {"first non-empty entry",
       {"", "/media/a", "/media/b"},
       writable,
       false,
       "/media/a",
       1000,
       300,
       700,
       false},
      {"statvfs fails", {"/media/a"}, std::nullopt, false, "/media/a", 0, 0, 0, false},
      {"statvfs fails, block read-only",
       {"/media/a"},
       std::nullopt,
       true,
       "/media/a",
       0,
       0,
       0,
       true},
      {"read-only filesystem on writable block",
       {"/media/a"},
       read_only,
       false,
       "/media/a",
       2000,
       2000,
       0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BlockInfo b = fs_block("/blocks/sdb1", "/dev/sdb1");
    b.MountPoints = c.mount_points;
    b.ReadOnly = c.block_read_only;
    Listing listing;
    // Only cases with usage get an entry; FakeSystem answers nullopt for any other path, which
    // stands for a failing statvfs.
    if (c.usage) listing.system.usage[c.mount_point] = *c.usage;
    auto devices = listing.build({{b}, {stick_drive()}});
    ASSERT_EQ(devices.size(), 1u);
    const Device& d = devices[0];
    EXPECT_EQ(d.mount_point, c.mount_point);
    EXPECT_EQ(d.mounted, !c.mount_point.empty());
    EXPECT_EQ(d.capacity, c.capacity);
    EXPECT_EQ(d.used, c.used);
    EXPECT_EQ(d.free, c.free);
    EXPECT_EQ(d.read_only, c.read_only);
    // statvfs only for mounted devices, once each.
    EXPECT_EQ(listing.system.stat_calls.size(), c.mount_point.empty() ? 0u : 1u);
  }
}

TEST(BuildDevices, HiddenDevicesAreDroppedUnlessShowHidden) {
  // HintIgnore hides a block. So does a mount point containing /boot/efi in any letter case
  // anywhere in the path, and vfat with PartitionType exactly 0xef in any case. Other codes, the
  // GPT guid form, "0xef " with padding, and the text used only as a label do not hide.
  struct Case {
    const char* what;
    std::function<void(BlockInfo&)> change;
    bool hidden;
  } cases[] = {
      {"hint ignore", [](BlockInfo& b) { b.HintIgnore = true; }, true},
      {"mounted at /boot/efi", [](BlockInfo& b) { b.MountPoints = {"/boot/efi"}; }, true},
      {"/boot/efi in any case, anywhere", [](BlockInfo& b) { b.MountPoints = {"/mnt/BOOT/Efi2"}; },
       true},
      {"esp by type code",
       [](BlockInfo& b) {
         b.IdType = "vfat";
         b.PartitionType = "0xef";
       },
       true},
      {"esp by type code, upper case",
       [](BlockInfo& b) {
         b.IdType = "VFAT";
         b.PartitionType = "0XEF";
       },
       true},
      {"vfat on another type code",
       [](BlockInfo& b) {
         b.IdType = "vfat";
         b.PartitionType = "0x0c";
       },
       false},
      {"vfat on GPT esp guid",
       [](BlockInfo& b) {
         b.IdType = "vfat";
         b.PartitionType = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";
       },
       false},
      {"0xef type code with padding",
       [](BlockInfo& b) {
         b.IdType = "vfat";
         b.PartitionType = "0xef ";
       },
       false},
      {"/boot/efi only as a label", [](BlockInfo& b) { b.IdLabel = "/boot/efi"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BlockInfo b = fs_block("/blocks/sdb1", "/dev/sdb1");
    c.change(b);
    // Each case is built twice: with show_hidden everything is listed, without it hidden cases
    // drop out.
    for (bool show_hidden : {false, true}) {
      Listing listing;
      listing.config.show_hidden = show_hidden;
      const bool expect_listed = show_hidden || !c.hidden;
      EXPECT_EQ(listing.build({{b}, {stick_drive()}}).size(), expect_listed ? 1u : 0u)
          << "show_hidden=" << show_hidden;
    }
  }
}

TEST(BuildDevices, DisplayName) {
  // name is the first non-empty of IdLabel, HintName, trimmed vendor and model joined by one
  // space, then the basename of the block node. A model of " " trims to empty, leaving the vendor
  // alone.
  struct Case {
    const char* what;
    std::string label, hint, vendor, model, node;
    std::string name;
  } cases[] = {
      {"label wins", "BACKUP", "hint", "Kingston", "DT", "/dev/sdb1", "BACKUP"},
      {"hint name next", "", "hint", "Kingston", "DT", "/dev/sdb1", "hint"},
      {"vendor and model trimmed", "", "", " \tKingston\r\n", "DataTraveler  \n", "/dev/sdb1",
       "Kingston DataTraveler"},
      {"vendor only", "", "", "Kingston", " ", "/dev/sdb1", "Kingston"},
      {"model only", "", "", "", "DataTraveler", "/dev/sdb1", "DataTraveler"},
      {"block node basename", "", "", "", "", "/dev/sdc1", "sdc1"},
      // Only the four blanks are trimmed.
      {"other white space stays", "", "", "\vACME", "", "/dev/sdb1", "\vACME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BlockInfo b = fs_block("/blocks/x", c.node);
    b.IdLabel = c.label;
    b.HintName = c.hint;
    DriveInfo d = stick_drive();
    d.Vendor = c.vendor;
    d.Model = c.model;
    Listing listing;
    auto devices = listing.build({{b}, {d}});
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, c.name);
  }
  // The vendor and model fields themselves come out trimmed, not only the name built from them.
  Listing listing;
  DriveInfo d = stick_drive();
  d.Vendor = "  Kingston ";
  d.Model = "\tDT\r\n";
  auto devices = listing.build({{fs_block("/blocks/x", "/dev/sdb1")}, {d}});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].vendor, "Kingston");
  EXPECT_EQ(devices[0].model, "DT");
}

TEST(BuildDevices, SequenceNumbersAcrossAWatchRun) {
  Listing watch;
  watch.config.sort = "insertion";
  const DriveInfo drive = stick_drive();
  BlockInfo a = fs_block("/blocks/a", "/dev/sda1");
  BlockInfo b = fs_block("/blocks/b", "/dev/sdb1");
  BlockInfo c = fs_block("/blocks/c", "/dev/sdc1");
  BlockInfo esp = fs_block("/blocks/esp", "/dev/sdd1");
  esp.HintIgnore = true;

  auto seqs = [](const std::vector<Device>& devices) {
    std::vector<uint64_t> out;
    for (const auto& d : devices) out.push_back(d.insertion_seq);
    return out;
  };
  // The hidden esp gets no number and no first_seen entry, so a and b take 0 and 1 and next_seq is
  // 2.
  EXPECT_EQ(seqs(watch.build({{esp, a, b}, {drive}})), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(watch.next_seq, 2u);
  EXPECT_FALSE(watch.first_seen.contains("/blocks/esp"));

  // New c takes 2; insertion order sorts by that number, so a, b, c follow.
  EXPECT_EQ(seqs(watch.build({{c, a, b}, {drive}})), (std::vector<uint64_t>{0, 1, 2}));
  // c unplugged, then back: same number.
  EXPECT_EQ(seqs(watch.build({{a, b}, {drive}})), (std::vector<uint64_t>{0, 1}));
  // c keeps 2 from first_seen, so next_seq stays 3 and the snapshot's reversed order does not
  // change the output.
  auto devices = watch.build({{c, b, a}, {drive}});
  EXPECT_EQ(paths_of(devices), (std::vector<std::string>{"/blocks/a", "/blocks/b", "/blocks/c"}));
  EXPECT_EQ(seqs(devices), (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(watch.next_seq, 3u);
}

TEST(BuildDevices, MountedSinceAcrossAWatchRun) {
  Listing watch;
  const DriveInfo drive = stick_drive();
  BlockInfo a = fs_block("/blocks/a", "/dev/sda1");
  BlockInfo mounted_a = a;
  mounted_a.MountPoints = {"/media/a"};
  auto since = [&](const UdisksSnapshot& snap) {
    auto devices = watch.build(snap);
    // -1 marks an empty listing, distinct from the 0 an unmounted device reports.
    return devices.empty() ? int64_t{-1} : devices[0].mounted_since;
  };

  watch.system.now = 100;
  EXPECT_EQ(since({{a}, {drive}}), 0);
  EXPECT_FALSE(watch.mounted_since.contains("/blocks/a"));
  EXPECT_EQ(since({{mounted_a}, {drive}}), 100);
  watch.system.now = 200;
  EXPECT_EQ(since({{mounted_a}, {drive}}), 100);

  // Gone while mounted, back mounted: keeps its time.
  EXPECT_EQ(since({{}, {drive}}), -1);
  EXPECT_EQ(since({{mounted_a}, {drive}}), 100);

  // Hidden while mounted: the entry is neither used nor removed.
  BlockInfo hidden = a;
  hidden.HintIgnore = true;
  EXPECT_EQ(since({{hidden}, {drive}}), -1);
  EXPECT_EQ(watch.mounted_since.at("/blocks/a"), 100);

  // Seen unmounted: forgotten; mounted again later: the new time.
  EXPECT_EQ(since({{a}, {drive}}), 0);
  EXPECT_FALSE(watch.mounted_since.contains("/blocks/a"));
  watch.system.now = 300;
  EXPECT_EQ(since({{mounted_a}, {drive}}), 300);

  // A clock at the epoch stores 0, which the next listing replaces.
  Listing early;
  early.system.now = 0;
  EXPECT_EQ(early.build({{mounted_a}, {drive}})[0].mounted_since, 0);
  early.system.now = 50;
  EXPECT_EQ(early.build({{mounted_a}, {drive}})[0].mounted_since, 50);
  // A negative stored time is replaced the same way, giving the current 50.
  early.mounted_since["/blocks/a"] = -5;
  EXPECT_EQ(early.build({{mounted_a}, {drive}})[0].mounted_since, 50);
}

TEST(BuildDevices, DefaultOrderPutsLatestMountFirst) {
  Listing watch;
  const DriveInfo drive = stick_drive();
  BlockInfo a = fs_block("/blocks/a", "/dev/sda1");
  BlockInfo b = fs_block("/blocks/b", "/dev/sdb1");
  BlockInfo c = fs_block("/blocks/c", "/dev/sdc1");
  watch.system.now = 100;
  a.MountPoints = {"/media/a"};
  // a is the only mounted device, so it leads; unmounted c and b follow as given.
  EXPECT_EQ(paths_of(watch.build({{c, b, a}, {drive}})),
            (std::vector<std::string>{"/blocks/a", "/blocks/c", "/blocks/b"}));
  watch.system.now = 200;
  b.MountPoints = {"/media/b"};
  // b, first seen mounted at 200, is newer than a at 100, so b comes first.
  EXPECT_EQ(paths_of(watch.build({{a, b, c}, {drive}})),
            (std::vector<std::string>{"/blocks/b", "/blocks/a", "/blocks/c"}));

  // A fresh listing gives every mounted device the same time: snapshot order.
  Listing once;
  EXPECT_EQ(paths_of(once.build({{c, b, a}, {drive}})),
            (std::vector<std::string>{"/blocks/b", "/blocks/a", "/blocks/c"}));
}

TEST(BuildDevices, SortsByNameWithUnicodeLowerCase) {
  const DriveInfo drive = stick_drive();
  auto named = [](const char* path, const char* label) {
    BlockInfo b = fs_block(path, "/dev/sdz");
    b.IdLabel = label;
    return b;
  };
  Listing listing;
  listing.config.sort = "name";
  // "ÉCOLE" and "école" are equal once lower-cased, so they keep snapshot order.
  auto devices = listing.build(
      {{named("/1", "école"), named("/2", "Zulu"), named("/3", "ÉCOLE"), named("/4", "alpha")},
       {drive}});
  // Lower-cased, the names compare as alpha, zulu, école, with é after z; without lowering, Zulu
  // would precede alpha.
  EXPECT_EQ(paths_of(devices), (std::vector<std::string>{"/4", "/2", "/1", "/3"}));
}

TEST(BuildDevices, RealClockAndStatvfs) {
  BlockInfo root = fs_block("/blocks/root", "/dev/sda1");
  root.MountPoints = {"/"};
  MountedSinceMap since;
  FirstSeenMap seen;
  uint64_t next = 0;
  // Taken in whole seconds before the call, so the stored mount time cannot be earlier.
  const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // Without an Environment argument, build_devices reads the real clock and statvfs; "/" is
  // mounted on any running system.
  auto devices = build_devices({{root}, {stick_drive()}}, Config{}, since, seen, next);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_GE(devices[0].mounted_since, before);
  EXPECT_LE(devices[0].mounted_since, before + 5);
  EXPECT_GT(devices[0].capacity, 0u);
  EXPECT_EQ(devices[0].used + devices[0].free, devices[0].capacity);
  // The single listed device used number 0, leaving 1 for the next.
  EXPECT_EQ(next, 1u);
}

}  // namespace
}  // namespace tolvex

namespace tolvex {
namespace {

// UDisks2 reports the mount of an unlocked volume on its cleartext block,
// which is not listed; the container shows it.
TEST(BuildDevices, UnlockedContainerShowsTheMountOfItsCleartextBlock) {
  BlockInfo container = testing::fs_block("/blocks/sdb1", "/dev/sdb1");
  container.has_filesystem = false;
  container.has_encrypted = true;
  container.IdType = "crypto_LUKS";
  container.CleartextDevice = "/blocks/dm_2d0";
  // The third argument ties the cleartext block to a drive absent from the snapshot, and
  // is_cleartext excludes it anyway, so it is never listed itself.
  BlockInfo clear = testing::fs_block("/blocks/dm_2d0", "/dev/dm-0", "/");
  clear.is_cleartext = true;
  clear.ReadOnly = true;
  clear.MountPoints = {"", "/media/u/VAULT"};

  testing::Listing listing;
  listing.system.usage["/media/u/VAULT"] = {1000, 400, 600, false};
  auto devices = listing.build({{container, clear}, {testing::stick_drive()}});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].object_path, "/blocks/sdb1");
  EXPECT_TRUE(devices[0].mounted);
  EXPECT_EQ(devices[0].mount_point, "/media/u/VAULT");
  EXPECT_EQ(devices[0].capacity, 1000u);
  EXPECT_EQ(devices[0].free, 600u);
  EXPECT_TRUE(devices[0].read_only);
  // The mount is first seen in this listing, so its time is the fake clock's now.
  EXPECT_EQ(devices[0].mounted_since, listing.system.now);

  // Unmounted cleartext, or one missing from the snapshot: the container's own state.
  clear.MountPoints.clear();
  devices = listing.build({{container, clear}, {testing::stick_drive()}});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_FALSE(devices[0].mounted);
  EXPECT_EQ(devices[0].capacity, container.Size);
  devices = listing.build({{container}, {testing::stick_drive()}});
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_FALSE(devices[0].mounted);
  // With the cleartext gone, its ReadOnly no longer carries over to the container.
  EXPECT_FALSE(devices[0].read_only);
}

}  // namespace
}  // namespace tolvex
