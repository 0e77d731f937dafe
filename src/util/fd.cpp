#include "util/fd.h"

#include <cerrno>

namespace tolvex {

bool write_all(int fd, std::string_view data, bool (*give_up)()) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno != EINTR) return false;
    if (n == 0) return false;
    if (n > 0) data.remove_prefix(static_cast<size_t>(n));
    if (!data.empty() && give_up != nullptr && give_up()) return false;
  }
  return true;
}

}  // namespace tolvex
