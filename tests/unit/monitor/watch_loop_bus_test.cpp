#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <optional>

#include "config/config.h"
#include "monitor/monitor.h"
#include "support/private_bus.h"

namespace tolvex {
namespace {

using namespace std::chrono_literals;

// SIGTERM and a bus message ready in the same pass of the event loop: the
// signal must still end the loop, whichever of the two is handled first.
TEST(WatchLoop, SignalAndMessageTogetherStillEnd) {
  testing::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon did not start";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  asio::io_context io;
  testing::FakeUdisks fake(io, bus.address());
  ASSERT_TRUE(fake.ok());
  Config config;
  for (int round = 0; round < 2; ++round) {
    // Should the loop not listen yet, the test fails instead of ending the process.
    std::signal(SIGTERM, SIG_IGN);
    std::optional<int> status;
    asio::co_spawn(io, run_monitor(config, false), [&](std::exception_ptr, int s) { status = s; });
    asio::steady_timer trigger(io, 500ms);
    trigger.async_wait([&](std::error_code) {
      ::raise(SIGTERM);
      fake.emit_change("/org/freedesktop/UDisks2/block_devices/sdb");
      ::usleep(50'000);  // the message reaches the watch's socket meanwhile
    });
    asio::steady_timer guard(io, 3s);
    guard.async_wait([&](std::error_code ec) {
      if (!ec) io.stop();
    });
    while (!status && !io.stopped()) io.run_one();
    ASSERT_TRUE(status) << "SIGTERM was lost in round " << round;
    EXPECT_EQ(*status, 0);
    guard.cancel();
    io.poll();
  }
  std::signal(SIGTERM, SIG_DFL);
  fake.stop();
  io.restart();
  io.poll();
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace tolvex
