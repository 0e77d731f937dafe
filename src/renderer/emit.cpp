#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "renderer/line_writer.h"
#include "renderer/renderer.h"

namespace tolvex {
namespace renderer_detail {

bool write_line(int fd, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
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
