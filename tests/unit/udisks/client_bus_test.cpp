/*
 * Tests a UdisksClient against BusTest's private dbus-daemon and fake UDisks2 service, calling
 * methods through call_udisks_method and fetch_snapshot directly. Each test connects its own
 * client and sets the fake's errors, held member or tree. It then runs a client coroutine to
 * completion with run() and checks both the result and what the fake recorded. The cases are
 * library error text, snapshot failures kept in last_error, calls without a time limit, cancelled
 * calls and fetches, losing the daemon mid-call, and running on a thread pool.
 */
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <thread>

#include "support/private_bus.h"
#include "udisks/client.h"
#include "udisks/snapshot.h"

namespace tolvex {
namespace {

using namespace tolvex::testing;
using namespace std::chrono_literals;
using asio::experimental::awaitable_operators::operator||;

using ClientTest = BusTest;

constexpr const char* kBlockPath = "/org/freedesktop/UDisks2/block_devices/sdb1";
constexpr const char* kDrivePath = "/org/freedesktop/UDisks2/drives/Stick";

// The calls of the device actions, made here with the client alone.
asio::awaitable<CallResult> call_filesystem(UdisksClient& client, const char* member) {
  co_return co_await call_udisks_method(client, kBlockPath, udisks::kFilesystem, member,
                                        no_interaction_options());
}

asio::awaitable<CallResult> call_drive(UdisksClient& client, const char* member) {
  co_return co_await call_udisks_method(client, kDrivePath, udisks::kDrive, member,
                                        no_interaction_options());
}

TEST_F(ClientTest, FailuresGiveTheLibraryText) {
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  // The fake answers with this error name and text; the client must pass on the text alone.
  fake_->errors["Eject"] = {"org.freedesktop.UDisks2.Error.Failed", "is not hot-pluggable device"};
  auto ejected = run(call_drive(client, udisks::kEject));
  ASSERT_FALSE(ejected);
  EXPECT_EQ(ejected.error(), "is not hot-pluggable device");

  // "no/slash" is not a valid object path, so the call fails before reaching the bus, with the
  // errno text.
  auto bad_path = run(call_udisks_method(client, "no/slash", udisks::kDrive, "Eject", {}));
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error(), "Invalid argument");

  // With the name released, the daemon answers the call itself, and its error text mentions the
  // UDisks2 bus name.
  fake_->release_name();
  auto nobody = run(call_drive(client, udisks::kEject));
  ASSERT_FALSE(nobody);
  EXPECT_NE(nobody.error().find(udisks::kBusName), std::string::npos) << nobody.error();
  // Failed calls report only through their result; last_error stays as the successful connect left
  // it.
  EXPECT_TRUE(client.last_error.empty());
}

TEST_F(ClientTest, FetchSnapshotKeepsTheLastFailure) {
  // The length 9 keeps the trailing NUL of the byte array, which the snapshot must strip to give
  // "/dev/sdb".
  fake_->tree = {{"/org/freedesktop/UDisks2/block_devices/sdb",
                  {{udisks::kBlock, {{"Device", v_ay(std::string("/dev/sdb\0", 9))}}}}}};
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));

  UdisksSnapshot ok = run(fetch_snapshot(client));
  ASSERT_EQ(ok.blocks.size(), 1u);
  EXPECT_EQ(ok.blocks[0].Device, "/dev/sdb");
  EXPECT_EQ(client.last_error, "");

  // A failed fetch yields an empty snapshot and stores the error text.
  fake_->errors["GetManagedObjects"] = {"org.example.Error", "tree unavailable"};
  EXPECT_TRUE(run(fetch_snapshot(client)).blocks.empty());
  EXPECT_EQ(client.last_error, "tree unavailable");

  fake_->errors.clear();
  // A reply of the wrong type fails as well, with a message quoting the received signature.
  fake_->reply_signature = "as";
  EXPECT_TRUE(run(fetch_snapshot(client)).blocks.empty());
  EXPECT_NE(client.last_error.find("'as'"), std::string::npos) << client.last_error;

  fake_->reply_signature = "a{oa{sa{sv}}}";
  EXPECT_EQ(run(fetch_snapshot(client)).blocks.size(), 1u);
  // A later successful fetch does not clear last_error.
  EXPECT_NE(client.last_error.find("'as'"), std::string::npos);

  // One GetManagedObjects call per fetch, so four calls in all.
  ASSERT_EQ(fake_->calls.size(), 4u);
  EXPECT_EQ(fake_->calls[0].path, udisks::kManagerPath);
  EXPECT_EQ(fake_->calls[0].interface, udisks::kObjectManager);
}

TEST_F(ClientTest, CallsHaveNoTimeLimit) {
  setenv("SYSTEMD_BUS_TIMEOUT", "200ms", 1);  // the library's default would now be 200 ms
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  fake_->hold_member = "PowerOff";
  // The held call is answered after 600 ms, three times the lowered default, so success means the
  // call sets no timeout of its own.
  later(600ms, [this] { fake_->reply_held(); });
  auto result = run(call_drive(client, udisks::kPowerOff));
  unsetenv("SYSTEMD_BUS_TIMEOUT");
  EXPECT_TRUE(result) << result.error();
}

TEST_F(ClientTest, AbandonedCallReleasesItsWait) {
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  fake_->hold_member = "Unmount";
  // The timer wins after 100 ms and operator|| cancels the held call. Index 1 is the timer.
  auto race = [&]() -> asio::awaitable<size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    auto winner = co_await (call_filesystem(client, udisks::kUnmount) ||
                            timer.async_wait(asio::use_awaitable));
    co_return winner.index();
  };
  EXPECT_EQ(run(race()), 1u);
  ASSERT_EQ(fake_->calls.size(), 1u);
  // The late answer to the abandoned call reaches nobody; the next call works.
  fake_->reply_held();
  fake_->hold_member.clear();
  // Mount is not held, so it succeeds only if the cancelled wait no longer blocks the client.
  EXPECT_TRUE(run(call_filesystem(client, udisks::kMount)));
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
  // The cancelled fetch wrote nothing to last_error.
  EXPECT_EQ(client.last_error, "earlier");
  fake_->reply_held();
}

TEST_F(ClientTest, BusLostDuringCall) {
  UdisksClient client;
  ASSERT_TRUE(run(connect_system_bus(client)));
  fake_->hold_member = "Mount";
  // The daemon is killed while Mount is held, so the pending call must fail with some text.
  later(100ms, [this] { bus_.stop(); });
  auto pending = run(call_filesystem(client, udisks::kMount));
  ASSERT_FALSE(pending);
  EXPECT_FALSE(pending.error().empty());

  // Calls and fetches after the loss fail too, and the fetch records its error.
  auto next = run(call_drive(client, udisks::kEject));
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
  // run() is not used here. A separate thread runs io_ so the fake keeps answering, and the guard
  // stops that run() from returning while idle.
  auto guard = asio::make_work_guard(io_);
  std::thread service([this] { io_.run(); });
  asio::thread_pool pool(2);
  auto task = [&]() -> asio::awaitable<std::string> {
    UdisksClient client;
    if (!co_await connect_system_bus(client)) co_return "connect: " + client.last_error;
    UdisksSnapshot s = co_await fetch_snapshot(client);
    co_return s.drives.empty() ? "no drive: " + client.last_error : s.drives[0].Vendor;
  };
  // The client lives entirely on the pool's threads; the future blocks the test thread until it
  // finishes.
  auto done = asio::co_spawn(pool, task(), asio::use_future);
  EXPECT_EQ(done.get(), "Acme");
  // Releasing the guard and stopping io_ ends the service thread so the join returns.
  guard.reset();
  io_.stop();
  service.join();
  pool.join();
}

}  // namespace
}  // namespace tolvex
