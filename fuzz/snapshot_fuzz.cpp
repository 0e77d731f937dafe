// Arbitrary bytes become the typed values of a GetManagedObjects reply built
// in memory; the decoder must take or skip every value and never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/unit/udisks/message_builder.h"
#include "udisks/service.h"
#include "udisks/snapshot_decoder.h"
#include "util/utf8.h"

namespace {

using namespace tolvex;
using namespace tolvex::testing;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  std::string bytes() {
    size_t n = byte() % 24;
    std::string out;
    while (n-- > 0 && pos_ < size_) out.push_back(static_cast<char>(data_[pos_++]));
    return out;
  }
  template <typename T, size_t N>
  const T& pick(const T (&table)[N]) {
    return table[byte() % N];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

const char* const kPaths[] = {"/",
                              "/a",
                              "/b",
                              "/org/freedesktop/UDisks2/block_devices/sdb1",
                              "/org/freedesktop/UDisks2/drives/D",
                              "/c/d"};
const char* const kInterfaces[] = {udisks::kBlock,
                                   udisks::kFilesystem,
                                   udisks::kEncrypted,
                                   udisks::kPartition,
                                   udisks::kPartitionTable,
                                   udisks::kLoop,
                                   udisks::kDrive,
                                   "org.freedesktop.UDisks2.Drive.Ata",
                                   "org.freedesktop.UDisks2.Job"};
const char* const kNames[] = {
    "Device",     "Drive",          "IdLabel",         "IdType",   "HintName", "Size",  "ReadOnly",
    "HintIgnore", "MountPoints",    "CleartextDevice", "Type",     "Vendor",   "Model", "Removable",
    "Ejectable",  "MediaRemovable", "Optical",         "Symlinks", "Other"};

std::string text(Input& in) {
  // Strings on the bus are UTF-8 without NUL.
  std::string s = repair_utf8(in.bytes());
  std::erase(s, '\0');
  return s;
}

ValueWriter value(Input& in, int depth) {
  switch (in.byte() % 11) {
    case 0:
      return v_s(text(in));
    case 1:
      return v_o(in.pick(kPaths));
    case 2:
      return v_b(in.byte() & 1);
    case 3:
      return v_t(in.u64());
    case 4:
      return v_u(static_cast<uint32_t>(in.u64()));
    case 5:
      return v_ay(in.bytes());
    case 6: {
      std::vector<std::string> items(in.byte() % 5);
      for (auto& item : items) item = in.bytes();
      return v_aay(items);
    }
    case 7: {
      std::vector<std::string> items(in.byte() % 4);
      for (auto& item : items) item = text(in);
      return v_as(items);
    }
    case 8: {
      if (depth > 3) return v_b(false);
      ValueWriter inner = value(in, depth + 1);
      return [inner](sd_bus_message* m) {
        int r = sd_bus_message_open_container(m, 'v', "v");
        if (r >= 0) r = inner(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
      };
    }
    case 9: {
      std::string key = text(in);
      if (depth > 3) return v_s(key);
      ValueWriter inner = value(in, depth + 1);
      return [key, inner](sd_bus_message* m) {
        int r = sd_bus_message_open_container(m, 'v', "a{sv}");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
        if (r >= 0) r = inner(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
      };
    }
    default: {
      double d = static_cast<double>(in.u64());
      return [d](sd_bus_message* m) { return sd_bus_message_append(m, "v", "d", d); };
    }
  }
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OfflineBus bus;
  Input in(data, size);
  std::vector<Object> objects(in.byte() % 6);
  for (Object& object : objects) {
    object.path = in.pick(kPaths);
    object.ifaces.resize(in.byte() % 5);
    for (Iface& iface : object.ifaces) {
      iface.name = in.pick(kInterfaces);
      iface.props.resize(in.byte() % 6);
      for (Prop& prop : iface.props) {
        prop.name = in.pick(kNames);
        prop.value = value(in, 0);
      }
    }
  }
  MessagePtr m = bus.managed_objects(objects);
  if (!m) return 0;
  UdisksSnapshot decoded;
  std::string error;
  check(decode_managed_objects(m.get(), decoded, error));
  const UdisksSnapshot* snapshot = &decoded;
  size_t drive_interfaces = 0;
  for (const Object& object : objects) {
    for (const Iface& iface : object.ifaces) drive_interfaces += iface.name == udisks::kDrive;
  }
  check(snapshot->drives.size() == drive_interfaces);
  check(snapshot->blocks.size() <= objects.size());
  auto cleartext = collect_cleartext_paths(snapshot->blocks);
  for (const BlockInfo& b : snapshot->blocks) {
    check(is_valid_utf8(b.Device));
    for (const std::string& point : b.MountPoints) check(!point.empty() && is_valid_utf8(point));
    check(b.is_cleartext == cleartext.contains(b.object_path));
  }
  return 0;
}
