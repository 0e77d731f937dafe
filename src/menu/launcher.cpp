#include "menu/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "process/child.h"
#include "util/utf8.h"

namespace tolvex {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec, so the launcher inherits only the ends it is given as its
// standard streams; otherwise it would hold its own stdin open.
std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// False once a write fails or accepts nothing: the launcher stopped reading.
bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads both streams to their ends at once, so a launcher that fills one
// pipe while we wait on the other cannot stall.
void drain(Fd& out, Fd& err, std::string& out_text) {
  char buffer[4096];
  while (out.get() >= 0 || err.get() >= 0) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& stream = i == 0 ? out : err;
      ssize_t n = ::read(stream.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        stream.reset();
        continue;
      }
      if (i == 0) out_text.append(buffer, static_cast<size_t>(n));
    }
  }
}

}  // namespace

std::optional<std::string> run_launcher(const std::string& command_line,
                                        const std::vector<std::string>& lines) {
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  if (!in || !out || !err) return std::nullopt;
  ChildStdio stdio{in->read.get(), out->write.get(), err->write.get()};
  auto pid = spawn_child({"/bin/sh", "-c", command_line}, false, stdio, false);
  // Our copies of the child's ends go, so end of file arrives when it exits.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  if (!pid) return std::nullopt;

  for (const std::string& line : lines) {
    if (!write_all(in->write.get(), line + "\n")) break;
  }
  in->write.reset();

  std::string output;
  drain(out->read, err->read, output);

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(*pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != *pid) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return repair_utf8(output);
}

}  // namespace tolvex
