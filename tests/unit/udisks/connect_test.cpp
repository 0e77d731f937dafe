/*
 * Checks that connect_system_bus, given an unusable system-bus address, fails and leaves no
 * connection. It also checks that last_error is replaced by the library's text: the exact errno
 * text for a missing socket, any non-empty text otherwise.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "udisks/client.h"

namespace tolvex {
namespace {

TEST(Connect, FailureKeepsTheLibraryText) {
  const struct {
    const char* address;
    const char* text;  // empty: any text
  } cases[] = {
      {"unix:path=/nonexistent/tolvex/bus", "No such file or directory"},
      {"", ""},
      {"garbage", ""},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh io_context and client, with last_error preset so an unchanged value
    // shows up.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address, 1);
    asio::io_context io;
    UdisksClient client;
    client.last_error = "old";
    auto done = asio::co_spawn(io, connect_system_bus(client), asio::use_future);
    io.run();
    EXPECT_FALSE(done.get()) << c.address;
    EXPECT_FALSE(client.connection);
    EXPECT_NE(client.last_error, "old") << c.address;
    EXPECT_FALSE(client.last_error.empty()) << c.address;
    if (*c.text) {
      EXPECT_EQ(client.last_error, c.text);
    }
  }
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace tolvex
