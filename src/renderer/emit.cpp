#include "renderer/emit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "renderer/renderer.h"
#include "util/fd.h"

namespace tolvex {
namespace {

std::atomic<bool> g_give_up_on_signal{false};
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void set_writes_give_up_on_signal(bool give_up) noexcept { g_give_up_on_signal = give_up; }

void set_writes_wake_fd(int fd) noexcept { g_wake_fd = fd; }

namespace renderer_detail {

bool write_line(int fd, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  // A blocking write comes back early only for a signal, a wait for room in a
  // non-blocking one also for the wake descriptor: a stopping process does
  // not wait again for a reader that does not read.
  return write_all(
      fd, buffer, [] { return g_give_up_on_signal.load(); }, g_wake_fd.load());
}

}  // namespace renderer_detail

void emit_bar_line(const Config& config, const std::vector<Device>& devices) {
  const RenderOutput out = render_bar_output(config, devices);
  // stdio's own lock is the one every writer of stdout takes, so the line is
  // never split. The line goes straight to the descriptor: through a stdio
  // buffer a closed pipe would only show at the flush, whose failure does not
  // count, and watch would outlive its bar.
  flockfile(stdout);
  std::fflush(stdout);  // earlier output stays in front; a failure here is not ours
  if (!renderer_detail::write_line(fileno(stdout), out.json_line)) {
    // Worker threads may still run: no destructors, no atexit handlers.
    std::_Exit(0);
  }
  funlockfile(stdout);
}

}  // namespace tolvex
