#include "process/piped_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "process/child.h"

namespace tolvex {

std::expected<PipedChild, int> PipedChild::start(const std::vector<std::string>& argv) {
  // Close-on-exec, so that children other threads start meanwhile do not
  // keep the write end open and our reader waiting for its end.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) return std::unexpected(errno);

  auto pid = spawn_child(argv, /*search_path=*/true, {-1, write_end.get(), -1},
                         /*own_process_group=*/true);
  if (!pid) return std::unexpected(pid.error());
  write_end.reset();
  UniqueFd exit_fd(open_pidfd(*pid));
  const int error = errno;
  PipedChild child(*pid, std::move(read_end), std::move(exit_fd));
  if (child.exit_fd() < 0) return std::unexpected(error);  // and the child is killed and reaped
  return child;
}

PipedChild::PipedChild(pid_t pid, UniqueFd out, UniqueFd exit)
    : pid_(pid), out_(std::move(out)), exit_(std::move(exit)) {}

PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      exit_(std::move(other.exit_)),
      status_(std::move(other.status_)) {}

PipedChild::~PipedChild() {
  if (pid_ < 0 || status_) return;
  kill_group();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void PipedChild::kill_group() {
  // Until it is reaped, the child's pid (its group's id) cannot be reused.
  if (pid_ > 0 && !status_) ::killpg(pid_, SIGKILL);
}

std::optional<int> PipedChild::try_reap() {
  if (status_ || pid_ < 0) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    status_ = status;
  } else if (r < 0) {
    status_ = -1;  // reaped elsewhere: no status, and nothing left to wait for
  }
  return status_;
}

}  // namespace tolvex
