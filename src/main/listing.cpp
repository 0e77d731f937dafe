#include "main/listing.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "main/exit.h"
#include "renderer/text.h"
#include "util/fd.h"
#include "util/message.h"
#include "util/text.h"

namespace tolvex {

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
    if (!write_stream(stdout, line)) {
      // The reader went away: stop here rather than report success.
      print_message("cannot write to standard output: " + errno_text(errno));
      exit_process(1);
    }
  }
  return 0;
}

}  // namespace tolvex
