#pragma once
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "util/fd.h"

namespace tolvex {

// A child whose standard output is read as it comes and whose end is
// watched from an event loop, instead of being waited for. It runs in a
// process group of its own, so that whatever it started goes with it.
class PipedChild {
 public:
  // argv[0] is searched on PATH; stdin and stderr are the null device,
  // stdout a non-blocking pipe. Fails with the errno of the failed step.
  static std::expected<PipedChild, int> start(const std::vector<std::string>& argv);

  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&&) = delete;
  PipedChild(const PipedChild&) = delete;
  // A child that was not reaped yet is killed with its group and reaped:
  // nobody else would (PID 1 may not reap orphans).
  ~PipedChild();

  pid_t pid() const { return pid_; }
  int output_fd() const { return out_.get(); }  // -1 once closed
  void close_output() { out_.reset(); }
  // Becomes readable once the child has ended (a pidfd).
  int exit_fd() const { return exit_.get(); }
  // SIGKILL to the whole group, while the child is not reaped.
  void kill_group();
  // The wait status once the child has ended (reaping it); none before.
  std::optional<int> try_reap();

 private:
  PipedChild(pid_t pid, UniqueFd out, UniqueFd exit);

  pid_t pid_ = -1;
  UniqueFd out_;
  UniqueFd exit_;
  std::optional<int> status_;
};

}  // namespace tolvex
