/*
 * Tests process/child. run_captured runs argv, with or without a PATH search and optional stdin
 * text, and returns stdout, stderr and the raw wait status. run_bounded keeps at most `limit`
 * bytes of stdout, reads the rest away and flags it, and sends stderr to the null device.
 * spawn_child starts a process, optionally in its own group, or returns an errno. The tests push
 * more than a pipe holds each way and use background grandchildren, closed standard streams and
 * signal dispositions.
 */
#include "process/child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace tolvex {
namespace {

std::expected<ChildOutcome, std::string> sh(const std::string& script,
                                            std::optional<std::string_view> input = {}) {
  // The search is off, so the shell is given by its absolute path; with no input the child's stdin
  // is /dev/null.
  return run_captured({"/bin/sh", "-c", script}, false, input);
}

std::expected<BoundedOutcome, std::string> bounded(const std::string& script,
                                                   std::string_view input = "",
                                                   size_t limit = 100000) {
  // The default limit of 100000 is more than a pipe holds.
  return run_bounded({"/bin/sh", "-c", script}, false, input, limit);
}

TEST(RunCaptured, SeparatesOutputErrorAndStatus) {
  auto r = sh("printf 'out\\n'; printf 'err' >&2; exit 3");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err");
  ASSERT_TRUE(WIFEXITED(r->wait_status));
  EXPECT_EQ(WEXITSTATUS(r->wait_status), 3);

  auto killed = sh("kill -TERM $$");
  ASSERT_TRUE(killed.has_value());
  ASSERT_TRUE(WIFSIGNALED(killed->wait_status));
  EXPECT_EQ(WTERMSIG(killed->wait_status), SIGTERM);
}

TEST(RunCaptured, InputAndLargeOutput) {
  // More than a pipe buffer each way: nothing may wait for a reader.
  std::string big(1 << 20, 'x');
  big += "\nend\n";
  auto echoed = run_captured({"cat"}, true, big);
  ASSERT_TRUE(echoed.has_value()) << echoed.error();
  EXPECT_EQ(echoed->out, big);

  auto both = sh("head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2");
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->out.size(), 1000000u);
  EXPECT_EQ(both->err.size(), 700000u);

  // An empty string_view differs from nullopt: cat gets its end of input at once.
  auto empty_input = run_captured({"cat"}, true, std::string_view());
  ASSERT_TRUE(empty_input.has_value());
  EXPECT_EQ(empty_input->out, "");

  auto no_input = sh("readlink /proc/self/fd/0");
  ASSERT_TRUE(no_input.has_value());
  EXPECT_EQ(no_input->out, "/dev/null\n");
}

TEST(RunCaptured, GrandchildHoldingTheOutputOpenDoesNotHang) {
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits stdout. The call must return well before the sleep ends, and the
  // printed pid is then used to kill the grandchild.
  auto r = sh("sleep 30 & echo $!");
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  pid_t grandchild = std::stoi(r->out);
  ASSERT_GT(grandchild, 0);
  kill(grandchild, SIGKILL);
}

TEST(RunCaptured, WorksWithOurOwnStandardStreamsClosed) {
  // Then the capture files take the numbers 0 and 1, which the child's
  // null stdin and its stdout would overwrite.
  int saved_in = dup(STDIN_FILENO), saved_out = dup(STDOUT_FILENO);
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  auto r = sh("echo out; echo err >&2; cat");
  auto b = bounded("echo out; cat", "in\n");
  dup2(saved_in, STDIN_FILENO);
  dup2(saved_out, STDOUT_FILENO);
  close(saved_in);
  close(saved_out);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(b->out, "out\nin\n");
}

TEST(RunCaptured, MissingProgramIsAnError) {
  auto searched = run_captured({"tolvex-no-such-program"}, true, std::nullopt);
  ASSERT_FALSE(searched.has_value());
  EXPECT_NE(searched.error().find("tolvex-no-such-program"), std::string::npos);

  // Without the search a bare name is a path relative to the directory.
  auto unsearched = run_captured({"sh", "-c", "true"}, false, std::nullopt);
  EXPECT_FALSE(unsearched.has_value());

  // An empty argv is an error too.
  EXPECT_FALSE(run_captured({}, true, std::nullopt).has_value());
}

TEST(RunBounded, KeepsTheFirstBytesAndReadsTheRestAway) {
  struct Case {
    size_t printed;
    size_t kept;
    bool over;
  };
  // The limit is more than a pipe holds: the child must be read while it runs.
  const Case cases[] = {
      {0, 0, false},          {99999, 99999, false},      {100000, 100000, false},
      {100001, 100000, true}, {50'000'000, 100000, true},
  };
  for (const Case& c : cases) {
    auto r = bounded("head -c " + std::to_string(c.printed) + " /dev/zero | tr '\\0' y; exit 4");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->out, std::string(c.kept, 'y')) << c.printed;
    EXPECT_EQ(r->out_over_limit, c.over) << c.printed;
    ASSERT_TRUE(WIFEXITED(r->wait_status));
    EXPECT_EQ(WEXITSTATUS(r->wait_status), 4);
  }
}

TEST(RunBounded, InputWholeAndStderrToTheNullDevice) {
  // More input than a pipe holds, to a child that prints more than one holds
  // before it reads any and floods its stderr.
  const std::string input(300000, 'x');
  auto r = bounded(
      "head -c 200000 /dev/zero; head -c 5000000 /dev/zero >&2; wc -c; readlink /proc/self/fd/2",
      input, 1 << 20);
  ASSERT_TRUE(r.has_value()) << r.error();
  // 200000 zero bytes come first, then wc's count proves all 300000 input bytes arrived, then fd 2
  // reads as /dev/null.
  EXPECT_EQ(r->out, std::string(200000, '\0') + "300000\n/dev/null\n");

  auto killed = bounded("kill -TERM $$");
  ASSERT_TRUE(killed.has_value());
  ASSERT_TRUE(WIFSIGNALED(killed->wait_status));
  EXPECT_EQ(WTERMSIG(killed->wait_status), SIGTERM);

  EXPECT_FALSE(run_bounded({"tolvex-no-such-program"}, true, "", 10).has_value());
}

class RunBoundedGrandchild : public testing::TempDirTest {};

// Reading ends with the child: a grandchild that holds its stdout open, or
// goes on writing there, does not keep us.
TEST_F(RunBoundedGrandchild, OnTheOutputDoesNotHoldUs) {
  // sleep holds stdout open silently and yes keeps writing to it; each script must still return
  // within five seconds.
  for (const char* program : {"sleep 30", "yes"}) {
    const std::string script = std::string(program) + " & echo $! > " + at("pid") + "; echo end";
    auto start = std::chrono::steady_clock::now();
    auto r = bounded(script);
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::ifstream pid_file(at("pid"));
    pid_t grandchild = 0;
    pid_file >> grandchild;
    if (grandchild > 0) kill(grandchild, SIGKILL);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << program;
    EXPECT_GT(grandchild, 0) << program;
  }
}

// Signals a child starts with ignored, as the hex mask of /proc/self/status.
unsigned long long ignored_in_child() {
  auto r = run_captured({"/bin/grep", "^SigIgn:", "/proc/self/status"}, false, std::nullopt);
  EXPECT_TRUE(r.has_value());
  std::istringstream line(r ? r->out : "");
  std::string label;
  unsigned long long mask = 0;
  // The line reads "SigIgn:" followed by a hex mask.
  line >> label >> std::hex >> mask;
  return mask;
}

TEST(SpawnChild, SigpipeIsBackAtItsDefault) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  // SIGUSR1 stays ignored across exec: proof that the check sees the mask.
  struct sigaction old_usr1 {};
  sigaction(SIGUSR1, &ignore, &old_usr1);
  unsigned long long mask = ignored_in_child();
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGPIPE, &old, nullptr);

  // Bit signo - 1 of the mask stands for signal signo. SIGPIPE, ignored here, is back at its
  // default in the child, while SIGUSR1 stays ignored.
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u);
  EXPECT_NE(mask & (1ull << (SIGUSR1 - 1)), 0u);
}

TEST(SpawnChild, ProcessGroupAndStartErrors) {
  // The last argument true puts the child in its own process group, so its pgid equals its pid;
  // false keeps the test's group.
  auto own = spawn_child({"/bin/sleep", "30"}, false, {}, true);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(getpgid(*own), *own);
  kill(*own, SIGKILL);
  waitpid(*own, nullptr, 0);

  auto shared = spawn_child({"sleep", "30"}, true, {}, false);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(getpgid(*shared), getpgrp());
  kill(*shared, SIGKILL);
  waitpid(*shared, nullptr, 0);

  // A failed exec comes back as its errno, ENOENT here, and an empty argv gives EINVAL.
  auto missing = spawn_child({"/nonexistent/program"}, false, {}, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_EQ(spawn_child({}, true, {}, false).error(), EINVAL);
}

}  // namespace
}  // namespace tolvex
