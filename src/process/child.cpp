#include "process/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "util/fd.h"
#include "util/text.h"

extern char** environ;

namespace tolvex {
namespace {

struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t value;
  SpawnAttr() { posix_spawnattr_init(&value); }
  ~SpawnAttr() { posix_spawnattr_destroy(&value); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

int attach(posix_spawn_file_actions_t* actions, int fd, int target, int null_flags) {
  if (fd < 0) return posix_spawn_file_actions_addopen(actions, target, "/dev/null", null_flags, 0);
  return posix_spawn_file_actions_adddup2(actions, fd, target);
}

bool read_back(int fd, std::string& out) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv, bool search_path,
                                      ChildStdio stdio, bool own_process_group) {
  if (argv.empty()) return std::unexpected(EINVAL);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child sets up 0, 1 and 2 in turn, so a source among them could be
  // overwritten before it is used: with our stdin closed, the capture file
  // meant for stdout may itself be fd 0. Such sources move out of the way.
  int source[3] = {stdio.in, stdio.out, stdio.err};
  UniqueFd moved[3];
  for (int target = 0; target < 3; ++target) {
    if (source[target] < 0 || source[target] > 2 || source[target] == target) continue;
    moved[target].reset(::fcntl(source[target], F_DUPFD_CLOEXEC, 3));
    if (moved[target].get() < 0) return std::unexpected(errno);
    source[target] = moved[target].get();
  }

  FileActions actions;
  int rc = attach(&actions.value, source[0], STDIN_FILENO, O_RDONLY);
  if (rc == 0) rc = attach(&actions.value, source[1], STDOUT_FILENO, O_WRONLY);
  if (rc == 0) rc = attach(&actions.value, source[2], STDERR_FILENO, O_WRONLY);
  if (rc != 0) return std::unexpected(rc);

  // SIGPIPE is ignored in this process, and an ignored signal stays ignored
  // across exec; children expect the default. The mask is cleared too, so a
  // signal blocked on the calling thread is not blocked in the child.
  SpawnAttr attr;
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  rc = posix_spawnattr_setflags(&attr.value, flags);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr.value, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr.value, &mask);
  if (rc == 0 && own_process_group) rc = posix_spawnattr_setpgroup(&attr.value, 0);
  if (rc != 0) return std::unexpected(rc);

  pid_t pid = -1;
  rc = search_path ? posix_spawnp(&pid, args[0], &actions.value, &attr.value, args.data(), environ)
                   : posix_spawn(&pid, args[0], &actions.value, &attr.value, args.data(), environ);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

namespace {

// Polls for the child's end until the limit; then kills its process group
// (what it started too) and fails with 0. Other failures carry errno.
std::expected<void, int> wait_within(pid_t pid, std::chrono::milliseconds limit, int& status) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = 1ms;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return {};
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      ::killpg(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(0);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 20ms);
  }
}

std::expected<void, int> wait_for_end(pid_t pid, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return {};
    if (r < 0 && errno != EINTR) return std::unexpected(errno);
  }
}

// A memory file holding all of `input`, read from its start: the child
// never waits for us to feed it, however much it is given. -1 with errno
// set when it cannot be made. (No std::expected of a UniqueFd: the fuzz
// build's clang cannot instantiate it.)
UniqueFd input_file(std::string_view input) {
  UniqueFd in(::memfd_create("tolvex-stdin", MFD_CLOEXEC));
  if (in.get() >= 0 && (!write_all(in.get(), input) || ::lseek(in.get(), 0, SEEK_SET) < 0)) {
    const int error = errno;
    in.reset();
    errno = error;
  }
  return in;
}

std::string input_failure(const std::string& name) {
  return "cannot prepare the input of " + name + ": " + errno_text(errno);
}

// Keeps the first `limit` bytes it is given and notes whether there were more.
class KeptOutput {
 public:
  KeptOutput(BoundedOutcome& outcome, size_t limit) : outcome_(outcome), limit_(limit) {}
  void take(const char* data, size_t size) {
    const size_t room = limit_ - outcome_.out.size();
    outcome_.out.append(data, std::min(size, room));
    if (size > room) outcome_.out_over_limit = true;
  }

 private:
  BoundedOutcome& outcome_;
  size_t limit_;
};

enum class Drained { Empty, End };

// Reads what the non-blocking `fd` holds now, at most `most` bytes. A read
// error counts as the end: the caller then stops reading.
Drained drain(int fd, KeptOutput& kept, size_t most = SIZE_MAX) {
  char buffer[65536];
  while (most > 0) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, most));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return Drained::Empty;
    if (n <= 0) return Drained::End;
    kept.take(buffer, static_cast<size_t>(n));
    most -= static_cast<size_t>(n);
  }
  return Drained::Empty;
}

}  // namespace

int open_pidfd(pid_t pid) {
  // The syscall itself: Debian 12's <sys/pidfd.h> declares pidfd_open
  // without C linkage.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::expected<BoundedOutcome, std::string> run_bounded(const std::vector<std::string>& argv,
                                                       bool search_path, std::string_view input,
                                                       size_t out_limit) {
  const std::string name = argv.empty() ? std::string() : argv[0];
  UniqueFd in = input_file(input);
  if (in.get() < 0) return std::unexpected(input_failure(name));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) < 0) {
    return std::unexpected("cannot capture the output of " + name + ": " + errno_text(errno));
  }
  UniqueFd out(ends[0]), out_writer(ends[1]);
  auto pid = spawn_child(argv, search_path, {in.get(), out_writer.get(), -1},
                         /*own_process_group=*/false);
  out_writer.reset();  // else our own copy would keep the pipe from ever ending
  if (!pid) return std::unexpected("cannot start " + name + ": " + errno_text(pid.error()));

  // The pipe is read until the child ends, not until the pipe does: a
  // grandchild may hold its write end open for as long as it lives. Without
  // pidfds the child's end is polled for instead.
  UniqueFd ended(open_pidfd(*pid));
  ::fcntl(out.get(), F_SETFL, O_NONBLOCK);
  BoundedOutcome outcome;
  KeptOutput kept(outcome, out_limit);
  for (;;) {
    if (out.get() < 0 && ended.get() < 0) {
      if (auto waited = wait_for_end(*pid, outcome.wait_status); !waited) {
        return std::unexpected("cannot wait for " + name + ": " + errno_text(waited.error()));
      }
      break;
    }
    pollfd watched[2] = {{out.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
    const int ready = ::poll(watched, 2, ended.get() < 0 ? 10 : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      // Left unread, the pipe would block the child: close it, and wait.
      out.reset();
      ended.reset();
      continue;
    }
    if (watched[0].revents != 0 && drain(out.get(), kept) == Drained::End) out.reset();
    if (ended.get() >= 0 && watched[1].revents == 0) continue;
    const pid_t r = ::waitpid(*pid, &outcome.wait_status, WNOHANG);
    if (r == *pid) break;
    if (r < 0 && errno != EINTR) {
      return std::unexpected("cannot wait for " + name + ": " + errno_text(errno));
    }
  }
  // What it wrote before it ended is still in the pipe; a grandchild that
  // goes on writing gets no more than one pipe's worth read.
  if (out.get() >= 0) {
    const int pipe_size = ::fcntl(out.get(), F_GETPIPE_SZ);
    drain(out.get(), kept, pipe_size > 0 ? static_cast<size_t>(pipe_size) : size_t{1} << 20);
  }
  return outcome;
}

std::expected<ChildOutcome, std::string> run_captured(
    const std::vector<std::string>& argv, bool search_path, std::optional<std::string_view> input,
    std::optional<std::chrono::milliseconds> time_limit) {
  const std::string name = argv.empty() ? std::string() : argv[0];
  UniqueFd in;
  if (input) {
    in = input_file(*input);
    if (in.get() < 0) return std::unexpected(input_failure(name));
  }
  UniqueFd out(::memfd_create("tolvex-stdout", MFD_CLOEXEC));
  UniqueFd err(::memfd_create("tolvex-stderr", MFD_CLOEXEC));
  if (out.get() < 0 || err.get() < 0) {
    return std::unexpected("cannot capture the output of " + name + ": " + errno_text(errno));
  }

  auto pid = spawn_child(argv, search_path, {in.get(), out.get(), err.get()},
                         /*own_process_group=*/time_limit.has_value());
  if (!pid) return std::unexpected("cannot start " + name + ": " + errno_text(pid.error()));

  ChildOutcome outcome;
  if (time_limit) {
    if (auto waited = wait_within(*pid, *time_limit, outcome.wait_status); !waited) {
      if (waited.error() != 0)
        return std::unexpected("cannot wait for " + name + ": " + errno_text(waited.error()));
      return std::unexpected(std::string(path_basename(name)) + " did not finish within " +
                             std::to_string(time_limit->count()) + " ms");
    }
  } else if (auto waited = wait_for_end(*pid, outcome.wait_status); !waited) {
    return std::unexpected("cannot wait for " + name + ": " + errno_text(waited.error()));
  }
  if (!read_back(out.get(), outcome.out) || !read_back(err.get(), outcome.err)) {
    return std::unexpected("cannot read the output of " + name + ": " + errno_text(errno));
  }
  return outcome;
}

}  // namespace tolvex
