#pragma once
// SIGINT and SIGTERM for the watch loop, with the promise that the process
// ends within a second of the first one, whatever it is waiting for.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <csignal>
#include <ctime>
#include <expected>
#include <memory>
#include <string>

namespace tolvex {

// What is under way when the first signal comes (a snapshot call, a line
// write) may finish within this time; then the process ends with status 0.
// The rest of the second is for the end itself, on a busy machine too.
inline constexpr std::chrono::milliseconds kStopGrace{900};

// One at a time per process: the handlers are process-wide. The first
// signal is noted in the handler itself, so the loop finds it at its next
// look whatever it was doing; a line write it interrupts gives up at once,
// and a deadline timer ends the process (status 0, nothing more written)
// once the grace has passed.
class StopSignals {
 public:
  // Installs the handlers and unblocks their signals on the calling thread,
  // which must be the loop's. The text is the operating system's error.
  static std::expected<std::unique_ptr<StopSignals>, std::string> install(
      asio::any_io_executor executor);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Gives the earlier mask and handlers back and drops the deadline.
  ~StopSignals();

  bool requested() const;
  // Returns once a signal has come; at once when one already has.
  asio::awaitable<void> wait();

 private:
  StopSignals(asio::any_io_executor executor, int wake_fd, timer_t deadline);
  bool install_handler(int signo, void (*handler)(int));

  asio::posix::stream_descriptor wake_;
  timer_t deadline_;
  // The dispositions we replaced, given back in reverse order.
  struct Saved {
    int signo;
    struct sigaction action;
  };
  Saved saved_[3] = {};
  int saved_count_ = 0;
  // The loop thread's mask before the handled signals were unblocked.
  sigset_t saved_mask_{};
  bool mask_saved_ = false;
};

}  // namespace tolvex
