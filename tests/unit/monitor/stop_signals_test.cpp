#include "monitor/stop_signals.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/io_context.hpp>
#include <csignal>
#include <cstdlib>

namespace tolvex {
namespace {

bool blocked(int signo) {
  sigset_t now;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, signo) == 1;
}

sigset_t signals_of(std::initializer_list<int> signos) {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : signos) sigaddset(&set, signo);
  return set;
}

// A parent's mask survives exec. Installing unblocks exactly what the loop
// handles, takes a stop that was pending meanwhile, and gives the rest back.
TEST(StopSignals, UnblocksWhatItHandlesAndGivesTheMaskBack) {
  asio::io_context io;
  const sigset_t inherited = signals_of({SIGINT, SIGTERM, SIGALRM, SIGUSR2});
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &inherited, &before), 0);
  ::raise(SIGTERM);  // pending until the handlers are in
  {
    auto stop = StopSignals::install(io.get_executor());
    ASSERT_TRUE(stop) << stop.error();
    EXPECT_TRUE((*stop)->requested());
    EXPECT_FALSE(blocked(SIGINT));
    EXPECT_FALSE(blocked(SIGTERM));
    EXPECT_FALSE(blocked(SIGALRM));
    EXPECT_TRUE(blocked(SIGUSR2));
  }  // before its grace is up: the deadline goes with it
  EXPECT_TRUE(blocked(SIGINT));
  EXPECT_TRUE(blocked(SIGTERM));
  EXPECT_TRUE(blocked(SIGUSR2));
  // A deadline once armed must still be able to end the process.
  EXPECT_FALSE(blocked(SIGALRM));
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A stray SIGALRM left pending by the parent is no deadline: it does not end
// the process when the handlers come in.
TEST(StopSignalsDeathTest, AStrayAlarmEndsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const sigset_t alarm = signals_of({SIGALRM});
        ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        ::raise(SIGALRM);
        asio::io_context io;
        auto stop = StopSignals::install(io.get_executor());
        if (!stop || (*stop)->requested()) std::_Exit(1);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace tolvex
