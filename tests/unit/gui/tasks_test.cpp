/*
 * Tests the popup's background tasks. run_action_task and run_refresh_task are coroutines that
 * each end by sending one message to the popup channel: an action sends a close and a refresh
 * sends a device list. A refresh that cannot reach the system bus writes one error line and sends
 * an empty list. A receiver that is already gone is not reported. spawn_action_task and
 * spawn_refresh_task run the same work on a thread pool against a fake UDisks service on a private
 * bus.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <thread>

#include "gui/popup_tasks.h"
#include "private_bus.h"

namespace tolvex {
namespace {

// Sets an environment variable for one scope and restores the old value, or unsets it, on
// destruction. Only the name pointer is kept, so it must outlive the object; the tests pass
// literals.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

template <typename Awaitable>
void run(Awaitable task) {
  // The coroutine runs on a fresh io_context, and run returns once it has finished and nothing
  // else is queued.
  asio::io_context io;
  asio::co_spawn(io, std::move(task), asio::detached);
  io.run();
}

TEST(PopupTasks, ActionThatDoesNotApplyStillAsksToClose) {
  auto [sender, receiver] = make_popup_channel();
  Device mounted;
  mounted.name = "USB";
  mounted.mounted = true;
  mounted.object_path = "/org/freedesktop/UDisks2/block_devices/sdz1";
  ::testing::internal::CaptureStderr();
  // Mount on an already mounted device does nothing, writes nothing to stderr, and still sends
  // exactly one close message.
  run(run_action_task(sender, Config{}, mounted, DeviceAction::Mount));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto message = receiver.try_receive();
  ASSERT_TRUE(message);
  EXPECT_TRUE(is_close_message(*message));
  EXPECT_EQ(receiver.try_receive(), std::nullopt);  // exactly one message
}

TEST(PopupTasks, RefreshWithoutBusReportsAndSendsAnEmptyList) {
  // The system bus points at a socket path that does not exist, so connecting fails with that
  // error text.
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tolvex-test-bus");
  auto [sender, receiver] = make_popup_channel();
  ::testing::internal::CaptureStderr();
  run(run_refresh_task(sender, Config{}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 tests the prefix only.
  EXPECT_EQ(err.rfind("tolvex-storage: ", 0), 0u) << err;
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  auto message = receiver.try_receive();
  ASSERT_TRUE(message && message->has_value());
  EXPECT_TRUE((*message)->empty());
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

// The send fails because the receiver is gone; the test passes if the task simply finishes.
TEST(PopupTasks, ClosedReceiverIsNotAnError) {
  auto [sender, receiver] = make_popup_channel();
  { PopupReceiver gone = std::move(receiver); }
  Device mounted;
  mounted.mounted = true;
  run(run_action_task(sender, Config{}, mounted, DeviceAction::Mount));
  SUCCEED();
}

// Many tasks at once on a pool of several threads, each opening its own
// connection: every one must end with exactly its one message, and (in the
// sanitizer build) without a race between the waits of one connection.
TEST(PopupTasks, ManyTasksAtOnceOnThePoolEachSendOneMessage) {
  constexpr int kActions = 50, kRefreshes = 10;
  testing::PrivateBus bus;
  if (!bus.ok()) GTEST_SKIP() << "dbus-daemon did not start";
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  asio::io_context service_io;
  testing::FakeUdisks fake(service_io, bus.address());
  ASSERT_TRUE(fake.ok());
  std::thread service([&] { service_io.run(); });

  auto [sender, receiver] = make_popup_channel();
  Device device;
  device.name = "USB";
  device.object_path = "/org/freedesktop/UDisks2/block_devices/sdz1";
  int closes = 0, lists = 0;
  ::testing::internal::CaptureStderr();
  {
    asio::thread_pool pool(8);
    for (int i = 0; i < kActions + kRefreshes; ++i) {
      // Of the 60 indices, 5, 11, …, 59 (ten of them) spawn refreshes, and the other 50 spawn
      // Mount actions.
      if (i % 6 == 5) {
        spawn_refresh_task(pool.get_executor(), sender, Config{});
      } else {
        spawn_action_task(pool.get_executor(), sender, Config{}, device, DeviceAction::Mount);
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Messages are polled until all 60 have arrived or 60 s have passed, so a lost message ends in
    // failed counts rather than a hang.
    while (closes + lists < kActions + kRefreshes && std::chrono::steady_clock::now() < deadline) {
      if (auto message = receiver.try_receive()) {
        ++(is_close_message(*message) ? closes : lists);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    // Joining the pool inside the block means every task has finished before stderr is read.
    pool.join();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(closes, kActions);
  EXPECT_EQ(lists, kRefreshes);
  EXPECT_EQ(receiver.try_receive(), std::nullopt);

  // fake.stop() runs on the service's own thread, and fake.calls is read only after that thread
  // has joined.
  asio::post(service_io, [&] { fake.stop(); });
  service.join();
  size_t mounts = 0;
  // This device is not marked mounted, so each of the 50 Mount actions should reach the fake as a
  // call.
  for (const auto& call : fake.calls) mounts += call.member == "Mount";
  EXPECT_EQ(mounts, static_cast<size_t>(kActions));
}

}  // namespace
}  // namespace tolvex
