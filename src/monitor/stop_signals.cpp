#include "monitor/stop_signals.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "renderer/emit.h"
#include "util/text.h"

namespace tolvex {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};
// Sent by the deadline timer; nothing else of ours uses it.
constexpr int kDeadlineSignal = SIGALRM;

std::atomic<bool> g_requested{false};
std::atomic<int> g_wake_fd{-1};
timer_t g_deadline{};

void on_stop_signal(int) {
  const int saved_errno = errno;
  if (!g_requested.exchange(true)) {
    set_writes_give_up_on_signal(true);
    struct itimerspec grace {};
    grace.it_value.tv_sec = kStopGrace.count() / 1000;
    grace.it_value.tv_nsec = kStopGrace.count() % 1000 * 1'000'000;
    ::timer_settime(g_deadline, 0, &grace, nullptr);
    const uint64_t one = 1;
    (void)!::write(g_wake_fd.load(), &one, sizeof one);
  }
  errno = saved_errno;
}

// Whatever was still under way had its chance: no destructors, no output.
// A stray one before any stop (say, left pending by a parent that blocked
// it) is no deadline of ours.
void on_deadline(int) {
  if (g_requested) ::_exit(0);
}

// The mask as the loop's thread needs it: none of the three blocked.
sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kDeadlineSignal);
  for (int signo : kStopSignals) sigaddset(&set, signo);
  return set;
}

}  // namespace

std::expected<std::unique_ptr<StopSignals>, std::string> StopSignals::install(
    asio::any_io_executor executor) {
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return std::unexpected(errno_text(errno));
  struct sigevent event {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = kDeadlineSignal;
  timer_t deadline{};
  if (::timer_create(CLOCK_MONOTONIC, &event, &deadline) != 0) {
    const int error = errno;
    ::close(wake_fd);
    return std::unexpected(errno_text(error));
  }
  g_requested = false;
  g_wake_fd = wake_fd;
  g_deadline = deadline;
  std::unique_ptr<StopSignals> signals;
  try {
    signals.reset(new StopSignals(std::move(executor), wake_fd, deadline));
  } catch (const std::system_error& e) {
    ::timer_delete(deadline);
    ::close(wake_fd);
    return std::unexpected(e.code().message());
  }

  // The deadline's handler goes first, so a signal never arms a timer that
  // would end the process the default way.
  // The destructor gives back what was installed before a failure.
  if (!signals->install_handler(kDeadlineSignal, on_deadline)) {
    return std::unexpected(errno_text(errno));
  }
  for (int signo : kStopSignals) {
    if (!signals->install_handler(signo, on_stop_signal)) return std::unexpected(errno_text(errno));
  }
  set_writes_wake_fd(wake_fd);
  // A parent's blocked mask survives exec, and would keep the handlers from
  // ever running (the deadline's too). The mask is per thread: this is the
  // loop's thread, which writes the lines too, so a signal is never left
  // without a thread to take it; threads started later inherit the mask,
  // and the handlers do their part on whichever thread runs them. A signal
  // already pending comes in right here, to the handler.
  const sigset_t handled = handled_signals();
  if (int r = ::pthread_sigmask(SIG_UNBLOCK, &handled, &signals->saved_mask_); r != 0) {
    return std::unexpected(errno_text(r));
  }
  signals->mask_saved_ = true;
  return signals;
}

StopSignals::StopSignals(asio::any_io_executor executor, int wake_fd, timer_t deadline)
    : wake_(executor, wake_fd), deadline_(deadline) {}

bool StopSignals::install_handler(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  // No SA_RESTART: a write blocked on its reader must come back to us.
  action.sa_flags = 0;
  Saved& saved = saved_[saved_count_];
  if (::sigaction(signo, &action, &saved.action) != 0) return false;
  saved.signo = signo;
  ++saved_count_;
  return true;
}

StopSignals::~StopSignals() {
  const int saved_errno = errno;
  set_writes_wake_fd(-1);
  if (mask_saved_) {
    // Blocked again before the handlers go, so nothing is taken the default
    // way meanwhile; a deadline already running must still come through.
    if (g_requested) sigdelset(&saved_mask_, kDeadlineSignal);
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  for (int i = saved_count_ - 1; i >= 0; --i) {
    // A deadline already running may be due any moment: its handler stays,
    // since the process is ending anyway, and ends it with 0.
    if (saved_[i].signo == kDeadlineSignal && g_requested) continue;
    ::sigaction(saved_[i].signo, &saved_[i].action, nullptr);
  }
  ::timer_delete(deadline_);
  set_writes_give_up_on_signal(false);
  g_wake_fd = -1;
  errno = saved_errno;
}

bool StopSignals::requested() const { return g_requested; }

asio::awaitable<void> StopSignals::wait() {
  while (!g_requested) {
    auto [ec] = co_await wake_.async_wait(asio::posix::descriptor_base::wait_read,
                                          asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // cancelled: the other side of a race won
  }
}

}  // namespace tolvex
