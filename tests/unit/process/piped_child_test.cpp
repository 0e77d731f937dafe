/*
 * Tests the child-process wrapper by running real shell commands. Each test reads the output
 * descriptor until end of file, waits for the exit descriptor to become readable, and only then
 * calls try_reap. It then checks /proc for any process left behind. wait_readable and read_all
 * read the way an event loop would, so each wait can stall a test for at most the poll timeout.
 */
#include "process/piped_child.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

namespace tolvex {
namespace {

// Returns true only when poll reports exactly one ready descriptor. A closed write end counts as
// ready because poll reports POLLHUP, and a timeout or error gives false.
bool wait_readable(int fd, int timeout_ms = 5000) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  return ::poll(&p, 1, timeout_ms) == 1;
}

// All of the child's output, read as an event loop would: on readiness.
std::string read_all(PipedChild& child) {
  std::string out;
  char chunk[4096];
  while (wait_readable(child.output_fd())) {
    const ssize_t n = ::read(child.output_fd(), chunk, sizeof chunk);
    // Zero bytes means every writer has closed, so the output is complete.
    if (n == 0) break;
    if (n > 0) out.append(chunk, static_cast<size_t>(n));
    // EAGAIN and EINTR go back to poll; any other error ends reading with what was collected so
    // far.
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  return out;
}

// 'Z' for a zombie, none when gone.
std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name inside the parentheses may itself contain ')', so the last one is used. The state
  // letter sits two characters after it, past a space.
  const size_t paren = text.rfind(')');
  // A vanished process leaves the file unreadable, so the text is empty and the result is nullopt.
  if (paren == std::string::npos || paren + 2 >= text.size()) return std::nullopt;
  return text[paren + 2];
}

TEST(PipedChild, OutputEndAndStatus) {
  auto child = PipedChild::start({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(child.has_value()) << child.error();
  // The shell writes "err" to stderr, which must not show up on output_fd.
  EXPECT_EQ(read_all(*child), "out");
  ASSERT_TRUE(wait_readable(child->exit_fd()));
  const std::optional<int> status = child->try_reap();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_EQ(process_state(child->pid()), std::nullopt);  // reaped, not left a zombie
}

TEST(PipedChild, RunningChildIsNotReapedAndTheEndKillsItsWholeGroup) {
  pid_t pid = -1;
  pid_t grandchild = -1;
  {
    // The shell prints the background sleep's pid, then execs a second sleep, so pid stays the
    // group leader while both run.
    auto child = PipedChild::start({"/bin/sh", "-c", "sleep 100 & echo $!; exec sleep 100"});
    ASSERT_TRUE(child.has_value()) << child.error();
    pid = child->pid();
    ASSERT_TRUE(wait_readable(child->output_fd()));
    char line[32] = {};
    ASSERT_GT(::read(child->output_fd(), line, sizeof line - 1), 0);
    grandchild = std::stoi(line);
    // The grandchild's process group id equals the child's pid, so the child leads its own group.
    EXPECT_EQ(::getpgid(grandchild), pid);
    EXPECT_FALSE(child->try_reap().has_value());
  }
  // Leaving the scope destroyed the wrapper, which must both end and reap the direct child.
  EXPECT_EQ(process_state(pid), std::nullopt);
  // Killed with the group; as an orphan its zombie may be left to PID 1.
  for (int i = 0; i < 500 && process_state(grandchild).value_or('Z') != 'Z'; ++i) ::usleep(2000);
  EXPECT_EQ(process_state(grandchild).value_or('Z'), 'Z');
}

TEST(PipedChild, MissingProgramFailsToStart) {
  auto child = PipedChild::start({"tolvex-no-such-program"});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), ENOENT);
}

}  // namespace
}  // namespace tolvex
