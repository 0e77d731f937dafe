#include "device/fs_usage.h"

namespace tolvex {
namespace device_detail {

FsUsage usage_from_statvfs(const struct statvfs& st) {
  const uint64_t block = st.f_frsize != 0 ? static_cast<uint64_t>(st.f_frsize) : 512;
  FsUsage usage;
  usage.total = block * static_cast<uint64_t>(st.f_blocks);
  // Blocks kept for the superuser count as used: users cannot write there.
  usage.available = block * static_cast<uint64_t>(st.f_bavail);
  usage.used = usage.available > usage.total ? 0 : usage.total - usage.available;
  usage.read_only = (st.f_flag & ST_RDONLY) != 0;
  return usage;
}

}  // namespace device_detail

std::optional<FsUsage> stat_filesystem(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return device_detail::usage_from_statvfs(st);
}

}  // namespace tolvex
