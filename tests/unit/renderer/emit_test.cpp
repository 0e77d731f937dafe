/*
 * Tests the renderer's output side. It covers write_line, which writes a line plus a line feed to
 * a descriptor, and set_writes_give_up_on_signal, which decides whether a signal ends a blocked
 * write. It also covers emit_bar_line, which sends rendered lines to standard output and must end
 * the process cleanly once nobody reads. Each test reads through a pipe, on a second thread
 * wherever the write could block.
 */
#include "renderer/emit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "sample.h"

namespace tolvex {
namespace {

// Reads until end of file or error, so every write end must be closed first or this blocks.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

TEST(WriteLine, WritesLineAndLineFeed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string big(100'000, 'x');  // more than a pipe holds at once
  std::string got;
  // The reader runs concurrently so the large write can proceed in parts; write_line must finish
  // partial writes for the text to match.
  std::thread reader([&] { got = read_all(fds[0]); });
  EXPECT_TRUE(renderer_detail::write_line(fds[1], "{\"a\":1}"));
  EXPECT_TRUE(renderer_detail::write_line(fds[1], big));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, "{\"a\":1}\n" + big + "\n");
}

TEST(WriteLine, ReportsAClosedReader) {
  // Ignoring SIGPIPE makes a write with no reader fail with an error instead of killing the test
  // process.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_FALSE(renderer_detail::write_line(fds[1], "{}"));
  ::close(fds[1]);
  // An invalid descriptor also gives false.
  EXPECT_FALSE(renderer_detail::write_line(-1, "{}"));
  std::signal(SIGPIPE, old);
}

// A write blocked on a full pipe, then a signal: it waits on for its reader,
// unless the process is stopping.
TEST(WriteLine, ASignalEndsABlockedWriteOnlyWhenStopping) {
  struct sigaction action {
  }, old{};
  action.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);  // no SA_RESTART
  for (bool stopping : {false, true}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Filling the pipe to its capacity makes the next write block until a read or a signal.
    const int size = ::fcntl(fds[1], F_GETPIPE_SZ);
    ASSERT_EQ(::write(fds[1], std::string(size, 'x').data(), size), size);
    // When false, the interrupted write resumes and delivers its line once drained; when true, it
    // returns false and writes nothing.
    set_writes_give_up_on_signal(stopping);
    const pthread_t writer = ::pthread_self();
    std::string got;
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::pthread_kill(writer, SIGUSR1);
      // Drained in the end either way, so a write that waits on cannot hang.
      std::this_thread::sleep_for(std::chrono::milliseconds(stopping ? 1000 : 100));
      got = read_all(fds[0]);
    });
    const bool written = renderer_detail::write_line(fds[1], "{}");
    ::close(fds[1]);
    other.join();
    ::close(fds[0]);
    EXPECT_EQ(written, !stopping);
    EXPECT_EQ(got, std::string(size, 'x') + (stopping ? "" : "{}\n"));
  }
  // Restores the waiting behaviour for later tests.
  set_writes_give_up_on_signal(false);
  ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(EmitBarLine, WritesOneLineToStandardOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Flushing before the redirect keeps earlier buffered output out of the pipe; the flush
  // afterwards pushes these lines into it.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  emit_bar_line(testing::plain_config(), {});
  // data_stick() is mounted by default, hence storage-mounted in the second line.
  emit_bar_line(testing::plain_config(), {testing::data_stick()});
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  const std::string got = read_all(fds[0]);
  ::close(fds[0]);
  EXPECT_EQ(got,
            "{\"alt\":\"storage-empty\",\"class\":[\"storage\",\"empty\"],\"text\":\"\"}\n"
            "{\"alt\":\"storage-mounted\",\"class\":[\"storage\",\"mounted\"],\"text\":\"U\","
            "\"tooltip\":\"Removable devices\\n\xE2\x80\xA2 DATA\"}\n");
}

TEST(EmitBarLineDeathTest, ClosedOutputEndsTheProcessWithStatusZero) {
  // The threadsafe style re-runs the test binary for the child instead of only forking a process
  // that may hold threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // emit_bar_line must exit with status 0 and print nothing on stderr when the write fails;
  // reaching fputs or abort fails the expectation.
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        emit_bar_line(testing::plain_config(), {});
        std::fputs("still running", stderr);
        std::abort();
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tolvex
