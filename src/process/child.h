#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex {

// The one way this program starts a child process. Children get SIGPIPE back
// at its default disposition (we ignore it, and an ignored signal survives exec).
struct ChildStdio {
  int in = -1;  // -1: the null device
  int out = -1;
  int err = -1;
};

// argv[0] is searched on PATH when `search_path` is set, else taken as a path.
// Returns the child's pid, or the errno of the failed start.
std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv, bool search_path,
                                      ChildStdio stdio, bool own_process_group);

// A descriptor that turns readable once the child `pid` has ended (a pidfd),
// or -1 with errno set (kernels before 5.3 have none).
int open_pidfd(pid_t pid);

struct ChildOutcome {
  int wait_status = 0;  // as from waitpid
  std::string out;
  std::string err;
};

struct BoundedOutcome {
  int wait_status = 0;          // as from waitpid
  std::string out;              // the first `out_limit` bytes of its stdout
  bool out_over_limit = false;  // it printed more than that
};

// Runs argv to its end with `input` on its stdin and its stderr on the null
// device. Its stdout is a pipe read while it runs, so it never waits for us
// however much it prints; the first `out_limit` bytes are kept and the rest
// dropped. Reading ends with the child, not with the pipe: a grandchild that
// keeps the pipe open does not hold us. Fails with a text when the child
// cannot be started or waited for.
std::expected<BoundedOutcome, std::string> run_bounded(const std::vector<std::string>& argv,
                                                       bool search_path, std::string_view input,
                                                       size_t out_limit);

// Runs argv to its end with `input` on its stdin (none: the null device).
// stdout and stderr go to memory files, not pipes, so a grandchild that keeps
// them open (wl-copy, xclip) cannot hang the caller. Fails with a text when
// the child cannot be started or waited for. With a time limit the child runs
// in a process group of its own, which is killed whole when the limit passes
// ("NAME did not finish within N ms").
std::expected<ChildOutcome, std::string> run_captured(
    const std::vector<std::string>& argv, bool search_path, std::optional<std::string_view> input,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

}  // namespace tolvex
