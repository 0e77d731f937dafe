#include "main/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "main/start.h"
#include "renderer/renderer.h"
#include "udisks/client.h"
#include "udisks/snapshot.h"

namespace tolvex {

asio::awaitable<std::vector<Device>> load_devices(const Config& config) {
  UdisksClient client;
  if (!co_await connect_system_bus(client)) {
    std::string line = "tolvex-storage: " + client.last_error + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    co_return std::vector<Device>{};
  }
  UdisksSnapshot snapshot = co_await fetch_snapshot(client);
  MountedSinceMap mounted_since;
  FirstSeenMap first_seen;
  uint64_t next_seq = 0;
  co_return build_devices(snapshot, config, mounted_since, first_seen, next_seq);
}

std::optional<Device> select_device(const std::vector<Device>& devices, std::string_view spec) {
  if (devices.empty()) return std::nullopt;
  if (spec.empty()) return devices.front();
  for (const Device& d : devices) {
    if (d.block_device == spec || d.name == spec || d.object_path == spec) return d;
  }
  for (const Device& d : devices) {
    if (path_basename(d.object_path) == spec) return d;
  }
  // Never a guess: acting on a device the user did not name could cut its power.
  return std::nullopt;
}

int print_device_list(const std::vector<Device>& devices) {
  for (const Device& d : devices) {
    std::string line = d.block_device + '\t' + d.name + '\t' + d.fs_type + '\t' +
                       (d.mounted ? d.mount_point : std::string("-")) + '\t' +
                       format_size(d.capacity) + '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0) {
      // The reader went away: stop here rather than report success.
      std::string msg = std::string("tolvex-storage: cannot write to standard output: ") +
                        std::strerror(errno) + "\n";
      (void)std::fwrite(msg.data(), 1, msg.size(), stderr);
      exit_process(1);
    }
  }
  return 0;
}

}  // namespace tolvex
