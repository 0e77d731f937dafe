/*
 * Tests UdisksClient's device calls, connection and snapshot fetching. filesystem_target and
 * connect failures are tested without a bus; the rest run against a private dbus-daemon with a
 * fake UDisks2 service. The ClientTest fixture starts both and points DBUS_SYSTEM_BUS_ADDRESS at
 * the daemon. Its run() drives one client coroutine on io_ to completion while the fake's pump
 * shares that io_context. Devices come from stick(), which fixes the block and drive paths and
 * varies only the cleartext path. Each test can then check, through the calls the fake records,
 * which object a call went to.
 */
#include "udisks/client.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "private_bus.h"
#include "udisks/device_calls.h"
#include "udisks/snapshot.h"

namespace tolvex {
namespace {

using namespace tolvex::testing;
using namespace std::chrono_literals;
using asio::experimental::awaitable_operators::operator||;

// Waits on the current executor, then runs action there; later() spawns it detached.
asio::awaitable<void> after(std::chrono::milliseconds delay, std::function<void()> action) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  action();
}

class ClientTest : public ::testing::Test {
 protected:
  // Skips when no dbus-daemon could start, then starts the fake on io_. The fake answers only
  // while io_ runs.
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "dbus-daemon did not start";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    fake_ = std::make_unique<FakeUdisks>(io_, bus_.address());
    ASSERT_TRUE(fake_->ok());
  }
  // stop() cancels the fake's pump. restart and poll then let that coroutine finish before the
  // fake is freed, because run() leaves io_ stopped.
  void TearDown() override {
    if (fake_) fake_->stop();
    io_.restart();
    io_.poll();
    fake_.reset();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // Runs task on io_ in this thread and returns its value or rethrows its exception. T must be
  // default-constructible, since the handler gets a value even when the task throws.
  template <typename T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    std::exception_ptr error;
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, T value) {
      error = e;
      out.emplace(std::move(value));
      // Without this stop, the fake's pump would keep io_.run() from returning.
      io_.stop();
    });
    // Needed every time: the previous run() or TearDown left io_ stopped.
    io_.restart();
    io_.run();
    if (error) std::rethrow_exception(error);
    return std::move(*out);
  }

  // action fires on io_ only while io_ runs, so it must happen during a run() that lasts past
  // delay.
  void later(std::chrono::milliseconds delay, std::function<void()> action) {
    asio::co_spawn(io_, after(delay, std::move(action)), asio::detached);
  }

  // Declared first, so it is destroyed after the bus and the fake that depend on it.
  asio::io_context io_;
  PrivateBus bus_;
  std::unique_ptr<FakeUdisks> fake_;
};

// The block and drive paths are fixed; cleartext is the only part the tests vary.
Device stick(std::string cleartext) {
  Device d;
  d.object_path = "/org/freedesktop/UDisks2/block_devices/sdb1";
  d.drive_path = "/org/freedesktop/UDisks2/drives/Stick";
  d.cleartext_path = std::move(cleartext);
  return d;
}

TEST(FilesystemTarget, UsesCleartextUnlessUnset) {
  // An empty or "/" cleartext path counts as unset and gives the block object. Any other path,
  // such as "/a", is used as given.
  EXPECT_EQ(filesystem_target(stick("")), stick("").object_path);
  EXPECT_EQ(filesystem_target(stick("/")), stick("").object_path);
  EXPECT_EQ(filesystem_target(stick("/a")), "/a");
  EXPECT_EQ(filesystem_target(stick("/org/freedesktop/UDisks2/block_devices/dm_2d0")),
            "/org/freedesktop/UDisks2/block_devices/dm_2d0");
}

TEST(Connect, FailureKeepsTheLibraryText) {
  // A missing socket gives the exact errno text; an empty or unparsable address may give any
  // non-empty text.
  const struct {
    const char* address;
    const char* text;  // empty: any text
  } cases[] = {
      {"unix:path=/nonexistent/tolvex/bus", "No such file or directory"},
      {"", ""},
      {"garbage", ""},
  };
  for (const auto& c : cases) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address, 1);
    asio::io_context io;
    UdisksClient client;
    client.last_error = "old";
    // use_future lets the result be read after io.run() has returned.
    auto done = asio::co_spawn(io, connect_system_bus(client), asio::use_future);
    io.run();
    EXPECT_FALSE(done.get()) << c.address;
    EXPECT_FALSE(client.connection);
    // A failed connect must replace the earlier text and leave no connection.
    EXPECT_NE(client.last_error, "old") << c.address;
    EXPECT_FALSE(client.last_error.empty()) << c.address;
    if (*c.text) {
      EXPECT_EQ(client.last_error, c.text);
    }
  }
  // Unset so later tests do not inherit the bad address.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(ClientTest, DeviceCallsCarryTargetsAndOptions) {
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  // "/" counts as no cleartext, so plain's filesystem calls go to its block object while
  // unlocked's go to the cleartext path.
  const Device plain = stick("/");
  const Device unlocked = stick("/org/freedesktop/UDisks2/block_devices/dm_2d0");
  EXPECT_TRUE(run(mount_filesystem(client, plain)));  // its reply carries a path
  EXPECT_TRUE(run(unmount_filesystem(client, unlocked)));
  EXPECT_TRUE(run(eject_drive(client, plain)));
  EXPECT_TRUE(run(power_off_drive(client, plain)));
  // Lock goes to the encrypted block itself, not to its cleartext device.
  EXPECT_TRUE(run(lock_volume(client, unlocked)));

  // The fake renders a boolean option as key=type:value.
  const std::vector<std::string> no_interaction = {"auth.no_user_interaction=b:true"};
  const struct {
    std::string path, interface, member;
    std::vector<std::string> options;
  } want[] = {
      {plain.object_path, udisks::kFilesystem, "Mount", no_interaction},
      {unlocked.cleartext_path, udisks::kFilesystem, "Unmount", no_interaction},
      {plain.drive_path, udisks::kDrive, "Eject", no_interaction},
      {plain.drive_path, udisks::kDrive, "PowerOff", no_interaction},
      {unlocked.object_path, udisks::kEncrypted, "Lock", {}},
  };
  // Calls are recorded in the order made, so each entry lines up with want.
  ASSERT_EQ(fake_->calls.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(fake_->calls[i].path, want[i].path) << i;
    EXPECT_EQ(fake_->calls[i].interface, want[i].interface) << i;
    EXPECT_EQ(fake_->calls[i].member, want[i].member) << i;
    EXPECT_EQ(fake_->calls[i].options, want[i].options) << i;
  }
}

TEST_F(ClientTest, FailuresGiveTheLibraryText) {
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  // The fake answers Eject with this error; the client must return the text alone.
  fake_->errors["Eject"] = {"org.freedesktop.UDisks2.Error.Failed", "is not hot-pluggable device"};
  auto ejected = run(eject_drive(client, stick("")));
  ASSERT_FALSE(ejected);
  EXPECT_EQ(ejected.error(), "is not hot-pluggable device");

  // "no/slash" is not a valid object path, so the call fails locally with the errno text.
  auto bad_path = run(call_udisks_method(client, "no/slash", udisks::kDrive, "Eject", {}));
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error(), "Invalid argument");

  // With the name released, the daemon answers, and its error text mentions the bus name.
  fake_->release_name();
  auto nobody = run(eject_drive(client, stick("")));
  ASSERT_FALSE(nobody);
  EXPECT_NE(nobody.error().find(udisks::kBusName), std::string::npos) << nobody.error();
  // Failed calls report only through their result; last_error stays as connect left it.
  EXPECT_TRUE(client.last_error.empty());
}

TEST_F(ClientTest, FetchSnapshotKeepsTheLastFailure) {
  // The length 9 keeps the trailing NUL of the byte array, which the snapshot must strip.
  fake_->tree = {{"/org/freedesktop/UDisks2/block_devices/sdb",
                  {{udisks::kBlock, {{"Device", v_ay(std::string("/dev/sdb\0", 9))}}}}}};
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));

  UdisksSnapshot ok = run(fetch_snapshot(client));
  ASSERT_EQ(ok.blocks.size(), 1u);
  EXPECT_EQ(ok.blocks[0].Device, "/dev/sdb");
  EXPECT_EQ(client.last_error, "");

  // A failed fetch gives an empty snapshot and records the error text.
  fake_->errors["GetManagedObjects"] = {"org.example.Error", "tree unavailable"};
  EXPECT_TRUE(run(fetch_snapshot(client)).blocks.empty());
  EXPECT_EQ(client.last_error, "tree unavailable");

  fake_->errors.clear();
  // A reply of the wrong type fails too, with a message quoting the signature 'as'.
  fake_->reply_signature = "as";
  EXPECT_TRUE(run(fetch_snapshot(client)).blocks.empty());
  EXPECT_NE(client.last_error.find("'as'"), std::string::npos) << client.last_error;

  fake_->reply_signature = "a{oa{sa{sv}}}";
  EXPECT_EQ(run(fetch_snapshot(client)).blocks.size(), 1u);
  // A successful fetch leaves the earlier failure in place.
  EXPECT_NE(client.last_error.find("'as'"), std::string::npos);

  // One GetManagedObjects call per fetch, all to the manager object.
  ASSERT_EQ(fake_->calls.size(), 4u);
  EXPECT_EQ(fake_->calls[0].path, udisks::kManagerPath);
  EXPECT_EQ(fake_->calls[0].interface, udisks::kObjectManager);
}

TEST_F(ClientTest, CallsHaveNoTimeLimit) {
  setenv("SYSTEMD_BUS_TIMEOUT", "200ms", 1);  // the library's default would now be 200 ms
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  fake_->hold_member = "PowerOff";
  // The answer comes after 600 ms, three times the lowered default, so success shows the call has
  // no timeout.
  later(600ms, [this] { fake_->reply_held(); });
  auto result = run(power_off_drive(client, stick("")));
  unsetenv("SYSTEMD_BUS_TIMEOUT");
  EXPECT_TRUE(result) << result.error();
}

TEST_F(ClientTest, AbandonedCallReleasesItsWait) {
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  fake_->hold_member = "Unmount";
  // After 100 ms the timer wins and operator|| cancels the held Unmount; index 1 is the timer.
  auto race = [&]() -> asio::awaitable<size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    auto winner =
        co_await (unmount_filesystem(client, stick("")) || timer.async_wait(asio::use_awaitable));
    co_return winner.index();
  };
  EXPECT_EQ(run(race()), 1u);
  ASSERT_EQ(fake_->calls.size(), 1u);
  // The late answer to the abandoned call reaches nobody; the next call works.
  fake_->reply_held();
  fake_->hold_member.clear();
  // Mount is not held, so it succeeds only if the cancelled wait no longer blocks the client.
  EXPECT_TRUE(run(mount_filesystem(client, stick(""))));
  EXPECT_EQ(fake_->calls.size(), 2u);
}

TEST_F(ClientTest, AbandonedFetchKeepsLastError) {
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  client.last_error = "earlier";
  fake_->hold_member = udisks::kGetManagedObjects;
  auto race = [&]() -> asio::awaitable<size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    auto winner = co_await (fetch_snapshot(client) || timer.async_wait(asio::use_awaitable));
    co_return winner.index();
  };
  EXPECT_EQ(run(race()), 1u);
  // The cancelled fetch left last_error untouched.
  EXPECT_EQ(client.last_error, "earlier");
  // Answers the held call so it does not stay pending into TearDown.
  fake_->reply_held();
}

TEST_F(ClientTest, BusLostDuringCall) {
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  fake_->hold_member = "Mount";
  // The daemon is killed while Mount is held, so the pending call must fail.
  later(100ms, [this] { bus_.stop(); });
  auto pending = run(mount_filesystem(client, stick("")));
  ASSERT_FALSE(pending);
  EXPECT_FALSE(pending.error().empty());

  // After the loss, calls and fetches keep failing, and the fetch records its error.
  auto next = run(eject_drive(client, stick("")));
  ASSERT_FALSE(next);
  EXPECT_FALSE(next.error().empty());
  EXPECT_TRUE(run(fetch_snapshot(client)).blocks.empty());
  EXPECT_FALSE(client.last_error.empty());

  // A connected client stays connected: nothing goes on the bus.
  auto* before = client.connection.get();
  EXPECT_TRUE(run(connect_system_bus(client)));
  EXPECT_EQ(client.connection.get(), before);
}

TEST_F(ClientTest, RunsOnAWorkerThread) {
  fake_->tree = {{"/d", {{udisks::kDrive, {{"Vendor", v_s("Acme")}}}}}};
  // Here a separate thread runs io_ so the fake keeps answering, and the guard keeps that run()
  // alive while idle.
  auto guard = asio::make_work_guard(io_);
  std::thread service([this] { io_.run(); });
  asio::thread_pool pool(2);
  auto task = [&]() -> asio::awaitable<std::string> {
    UdisksClient client;
    if (!co_await connect_system_bus(client)) co_return "connect: " + client.last_error;
    UdisksSnapshot s = co_await fetch_snapshot(client);
    co_return s.drives.empty() ? "no drive: " + client.last_error : s.drives[0].Vendor;
  };
  // The client runs entirely on the pool; the future blocks the test thread until it finishes.
  auto done = asio::co_spawn(pool, task(), asio::use_future);
  EXPECT_EQ(done.get(), "Acme");
  // Releasing the guard and stopping io_ lets the service thread end before the join.
  guard.reset();
  io_.stop();
  service.join();
  pool.join();
}

}  // namespace
}  // namespace tolvex
