#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "gui/popup_tasks.h"
#include "support/scoped_env.h"

namespace tolvex {
namespace {

using testing::ScopedEnv;

template <typename Awaitable>
void run(Awaitable task) {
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
  run(run_action_task(sender, Config{}, mounted, DeviceAction::Mount));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto message = receiver.try_receive();
  ASSERT_TRUE(message);
  EXPECT_TRUE(is_close_message(*message));
  EXPECT_EQ(receiver.try_receive(), std::nullopt);  // exactly one message
}

TEST(PopupTasks, RefreshWithoutBusReportsAndSendsAnEmptyList) {
  ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tolvex-test-bus");
  auto [sender, receiver] = make_popup_channel();
  ::testing::internal::CaptureStderr();
  run(run_refresh_task(sender, Config{}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("tolvex-storage: ", 0), 0u) << err;
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  auto message = receiver.try_receive();
  ASSERT_TRUE(message && message->has_value());
  EXPECT_TRUE((*message)->empty());
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

TEST(PopupTasks, ClosedReceiverIsNotAnError) {
  auto [sender, receiver] = make_popup_channel();
  { PopupReceiver gone = std::move(receiver); }
  Device mounted;
  mounted.mounted = true;
  run(run_action_task(sender, Config{}, mounted, DeviceAction::Mount));
  SUCCEED();
}

}  // namespace
}  // namespace tolvex
