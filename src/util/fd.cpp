#include "util/fd.h"

#include <poll.h>

#include <cerrno>

namespace tolvex {
namespace {

enum class Wait { kWritable, kInterrupted, kWoken, kFailed };

// Until `fd` has room, `wake_fd` (when not -1) turns readable, or a signal
// comes.
Wait wait_writable(int fd, int wake_fd) {
  struct pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
  const int r = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
  if (r < 0) return errno == EINTR ? Wait::kInterrupted : Wait::kFailed;
  // An error or hang-up on `fd` is for the next write to tell.
  if (fds[0].revents != 0) return Wait::kWritable;
  return Wait::kWoken;
}

}  // namespace

bool write_all(int fd, std::string_view data, bool (*give_up)(), int wake_fd) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0) {
      return false;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Non-blocking: O_NONBLOCK belongs to the file description, which a
      // parent may share with us and have set. Full is not closed: wait for
      // room, and leave the flags alone, since they are the parent's too.
      const Wait woke = wait_writable(fd, wake_fd);
      if (woke == Wait::kFailed) return false;
      if (woke == Wait::kWoken && (give_up == nullptr || !give_up())) {
        // Stays readable: asking again on every pass would only spin.
        wake_fd = -1;
      }
    } else if (errno != EINTR) {
      return false;
    }
    if (!data.empty() && give_up != nullptr && give_up()) return false;
  }
  return true;
}

bool write_stream(std::FILE* stream, std::string_view data) {
  flockfile(stream);
  bool written;
  if (const int fd = fileno(stream); fd >= 0) {
    std::fflush(stream);
    written = write_all(fd, data);
  } else {  // a memory stream has no descriptor
    written =
        std::fwrite(data.data(), 1, data.size(), stream) == data.size() && std::fflush(stream) == 0;
  }
  funlockfile(stream);
  return written;
}

}  // namespace tolvex
