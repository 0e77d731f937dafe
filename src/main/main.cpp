#include <asio/co_spawn.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "runtime/runtime.h"
#include "main/start.h"

namespace tolvex {
namespace {
int g_argc = 0;
char** g_argv = nullptr;

// A standard descriptor closed at start would be the next one any open()
// returns (the runtime's eventfd, a bus socket), and our output would go into
// that. /dev/null holds its place, opened the wrong way round so that the
// stream still acts closed: every write on it, or read, fails with EBADF.
void hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}
}  // namespace

int start_runtime() {
  // A write to a closed pipe must fail with EPIPE, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  auto built = build_runtime();
  if (!built) {
    std::fprintf(stderr, "tolvex-storage: Failed building the Runtime: %s\n", built.error().c_str());
    exit_process(101);
  }
  asio::io_context& context = runtime().main_context();
  asio::co_spawn(context, async_main(g_argc, g_argv), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tolvex-storage: internal error: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "tolvex-storage: internal error\n");
    }
    exit_process(1);
  });
  context.run();
  return 0;
}

}  // namespace tolvex

int main(int argc, char** argv) {
  tolvex::hold_closed_standard_descriptors();
  tolvex::g_argc = argc;
  tolvex::g_argv = argv;
  return tolvex::start_runtime();
}
