/*
 * Drives an sd-bus connection from asio coroutines. BusConnection wraps the bus's descriptor in an
 * asio descriptor that never closes it. pump_until alternates sd_bus_process with wait_once until
 * a caller's condition holds; wait_once waits for readability, writability or the sd-bus timeout.
 * call sends a method call asynchronously and pumps until on_reply has stored the reply. Once the
 * connection is found closed, closed_ makes every later pump return -ENOTCONN.
 */
#include "udisks/bus.h"

#include <poll.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <variant>

namespace tolvex {
namespace {

using asio::experimental::awaitable_operators::operator||;
// Completion errors arrive as the first tuple element instead of being thrown.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Takes the error_code from the first element of whichever operation won an || race.
template <typename... Tuples>
std::error_code first_error(const std::variant<Tuples...>& winner) {
  return std::visit([](const auto& t) -> std::error_code { return std::get<0>(t); }, winner);
}

// Stores a new reference to the reply in the MessagePtr that call passed as userdata, which is
// what ends call's pump.
int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  *static_cast<MessagePtr*>(userdata) = ref_message(m);
  return 1;
}

}  // namespace

std::expected<std::shared_ptr<BusConnection>, std::string> BusConnection::open_system(
    asio::any_io_executor executor) {
  sd_bus* raw = nullptr;
  int r = sd_bus_open_system(&raw);
  if (r < 0) return std::unexpected(errno_text(r));
  return adopt(std::move(executor), BusPtr(raw));
}

std::expected<std::shared_ptr<BusConnection>, std::string> BusConnection::adopt(
    asio::any_io_executor executor, BusPtr bus) {
  int fd = sd_bus_get_fd(bus.get());
  if (fd < 0) return std::unexpected(errno_text(fd));
  // The descriptor's constructor can throw system_error, and its message becomes the error text.
  try {
    return std::shared_ptr<BusConnection>(new BusConnection(std::move(bus), executor, fd));
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
}

BusConnection::BusConnection(BusPtr bus, asio::any_io_executor executor, int fd)
    : bus_(std::move(bus)), fd_(executor, fd), timer_(executor) {}

BusConnection::~BusConnection() { forget_fd(); }

void BusConnection::forget_fd() {
  // sd-bus owns the fd and closes it itself, also when the peer hangs up.
  if (fd_.is_open()) fd_.release();
}

// Returns 0 once done() holds. Otherwise it returns a negative errno: -ENOTCONN after closing, the
// failure of sd_bus_process, or -ECANCELED when a wait was aborted or cancelled.
asio::awaitable<int> BusConnection::pump_until(std::function<bool()> done) {
  for (;;) {
    if (done()) co_return 0;
    if (closed_) co_return -ENOTCONN;
    int r = 0;
    // After a failed process the next pump waits on the descriptor first.
    if (!wait_before_process_) {
      r = sd_bus_process(bus_.get(), nullptr);
      if (sd_bus_is_open(bus_.get()) <= 0) forget_fd();
      // Once sd-bus has left the running state, any failure is the end.
      if (r == -ECONNRESET || r == -ENOTCONN || (r < 0 && !fd_.is_open())) {
        closed_ = true;
        forget_fd();
        co_return done() ? 0 : r;
      }
      if (r < 0) {
        // Wait for the fd before trying again, so a failing process cannot spin.
        wait_before_process_ = true;
        co_return done() ? 0 : r;
      }
      // sd-bus did some work and may have more queued, so it processes again before waiting.
      if (r > 0) continue;
    }
    if (done()) co_return 0;
    if (!fd_.is_open()) {
      // Closing: sd-bus finishes without the fd, through further processing.
      wait_before_process_ = false;
      continue;
    }
    if (!co_await wait_once()) co_return -ECANCELED;
  }
}

asio::awaitable<bool> BusConnection::wait_once() {
  wait_before_process_ = false;
  sd_bus* bus = bus_.get();
  int events = sd_bus_get_events(bus);
  if (events < 0) co_return true;  // let sd_bus_process report it
  // UINT64_MAX stands for no deadline, and the timer is then left out of the wait.
  uint64_t deadline = UINT64_MAX;
  if (sd_bus_get_timeout(bus, &deadline) < 0) deadline = UINT64_MAX;
  const bool timed = deadline != UINT64_MAX;
  const bool want_write = (events & POLLOUT) != 0;
  if (timed) {
    // sd-bus speaks CLOCK_MONOTONIC microseconds, which is steady_clock here.
    timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::microseconds(deadline)));
  }
  using W = asio::posix::descriptor_base::wait_type;
  std::error_code ec;
  if (!timed && !want_write) {
    std::tie(ec) = co_await fd_.async_wait(W::wait_read, kNoThrow);
  } else if (!timed) {
    ec = first_error(co_await (fd_.async_wait(W::wait_read, kNoThrow) ||
                               fd_.async_wait(W::wait_write, kNoThrow)));
  } else if (!want_write) {
    ec = first_error(
        co_await (fd_.async_wait(W::wait_read, kNoThrow) || timer_.async_wait(kNoThrow)));
  } else {
    ec = first_error(co_await (fd_.async_wait(W::wait_read, kNoThrow) ||
                               fd_.async_wait(W::wait_write, kNoThrow) ||
                               timer_.async_wait(kNoThrow)));
  }
  // A finished wait still reports false when the coroutine itself was cancelled meanwhile.
  if (ec == asio::error::operation_aborted) co_return false;
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() == asio::cancellation_type::none;
}

asio::awaitable<std::expected<MessagePtr, std::string>> BusConnection::call(sd_bus_message* m) {
  // The slot and the reply slot live in this frame: destroying the frame
  // (an abandoned call) drops the pending call, and sd-bus never calls back.
  MessagePtr reply;
  sd_bus_slot* raw_slot = nullptr;
  int r = sd_bus_call_async(bus_.get(), &raw_slot, m, on_reply, &reply, UINT64_MAX);
  if (r < 0) co_return std::unexpected(errno_text(r));
  SlotPtr slot(raw_slot);
  // Pumping stops as soon as on_reply has filled reply. If the pump fails first, its errno becomes
  // the error text.
  r = co_await pump_until([&reply] { return reply != nullptr; });
  if (!reply) co_return std::unexpected(errno_text(r));
  // A reply that method_error_text finds to carry an error becomes a failure with that text.
  if (auto error = method_error_text(reply.get())) co_return std::unexpected(std::move(*error));
  co_return std::move(reply);
}

// The new message comes back owned by a MessagePtr, or a failure comes back as errno text.
std::expected<MessagePtr, std::string> new_method_call(sd_bus* bus, const char* destination,
                                                       const char* path, const char* interface,
                                                       const char* member) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member);
  if (r < 0) return std::unexpected(errno_text(r));
  return MessagePtr(raw);
}

}  // namespace tolvex
