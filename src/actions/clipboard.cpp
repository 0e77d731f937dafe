#include "actions/clipboard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "actions/child.h"
#include "actions/process.h"

namespace tolvex {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text() { return std::strerror(errno); }

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool read_back(int fd, std::string& out) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

std::string tool_name(const std::vector<std::string>& argv) {
  const std::string& program = argv.front();
  return program.substr(program.rfind('/') + 1);
}

struct ToolRun {
  int wait_status = 0;
  std::string err;
};

// The tool runs with the text on its stdin and its stderr in a memory file
// (its daemon may keep stderr open after the tool itself has ended). In a
// process group of its own, so that a timeout also stops what it started.
std::expected<ToolRun, std::string> run_tool(const std::vector<std::string>& argv,
                                             std::string_view input,
                                             std::chrono::milliseconds timeout) {
  const std::string& name = argv.front();
  Fd in(::memfd_create("tolvex-clipboard-in", MFD_CLOEXEC));
  if (in.get() < 0 || !write_all(in.get(), input) || ::lseek(in.get(), 0, SEEK_SET) < 0)
    return std::unexpected("cannot prepare the input of " + name + ": " + errno_text());
  Fd err(::memfd_create("tolvex-clipboard-err", MFD_CLOEXEC));
  if (err.get() < 0)
    return std::unexpected("cannot capture the output of " + name + ": " + errno_text());

  auto pid = spawn_child(argv, false, {in.get(), -1, err.get()}, true);
  if (!pid) return std::unexpected("cannot start " + name + ": " + std::strerror(pid.error()));

  using namespace std::chrono_literals;
  ToolRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = 1ms;
  for (;;) {
    const pid_t r = ::waitpid(*pid, &run.wait_status, WNOHANG);
    if (r == *pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected("cannot wait for " + name + ": " + errno_text());
    if (std::chrono::steady_clock::now() >= deadline) {
      ::killpg(*pid, SIGKILL);
      while (::waitpid(*pid, &run.wait_status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(tool_name(argv) + " did not finish within " +
                             std::to_string(timeout.count()) + " ms");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 20ms);
  }
  if (!read_back(err.get(), run.err))
    return std::unexpected("cannot read the output of " + name + ": " + errno_text());
  return run;
}

}  // namespace

std::optional<std::string> find_on_path(std::string_view name, std::string_view path_list) {
  if (name.empty()) return std::nullopt;
  while (true) {
    size_t colon = path_list.find(':');
    std::string_view dir = path_list.substr(0, colon);
    // An empty entry means the working directory, as for the shell.
    std::string candidate =
        dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

std::expected<std::vector<std::string>, std::string> choose_clipboard_command(
    const EnvLookup& lookup, const ProgramFinder& find_program) {
  auto is_set = [&](const char* name) {
    auto value = lookup(name);
    return value && !value->empty();
  };
  const bool wayland = is_set("WAYLAND_DISPLAY");
  const bool x11 = is_set("DISPLAY");
  if (!wayland && !x11)
    return std::unexpected("no graphical session (WAYLAND_DISPLAY and DISPLAY are unset)");
  if (wayland) {
    if (auto path = find_program("wl-copy")) return std::vector<std::string>{*path};
  }
  // Under XWayland both are set; the X tools still reach the shared clipboard.
  if (x11) {
    if (auto path = find_program("xclip"))
      return std::vector<std::string>{*path, "-selection", "clipboard"};
    if (auto path = find_program("xsel"))
      return std::vector<std::string>{*path, "--clipboard", "--input"};
  }
  if (wayland && x11) return std::unexpected("none of wl-copy, xclip and xsel is installed");
  if (wayland) return std::unexpected("wl-copy is not installed");
  return std::unexpected("neither xclip nor xsel is installed");
}

std::expected<Clipboard, std::string> Clipboard::open() {
  auto lookup = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  const char* path = std::getenv("PATH");
  std::string path_list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  auto finder = [&](std::string_view name) { return find_on_path(name, path_list); };
  auto argv = choose_clipboard_command(lookup, finder);
  if (!argv) return std::unexpected(argv.error());
  return Clipboard(std::move(*argv));
}

std::expected<void, std::string> Clipboard::set_text(std::string_view text,
                                                     std::chrono::milliseconds timeout) const {
  // On stdin, never on the command line: other users can read argv.
  auto outcome = run_tool(argv_, text, timeout);
  if (!outcome) return std::unexpected(outcome.error());
  const int status = outcome->wait_status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string_view message = trim_blanks(outcome->err);
  if (!message.empty()) return std::unexpected(std::string(message));
  const std::string tool = tool_name(argv_);
  if (WIFSIGNALED(status))
    return std::unexpected(tool + " was killed by signal " + std::to_string(WTERMSIG(status)));
  return std::unexpected(tool + " exited with status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace tolvex
