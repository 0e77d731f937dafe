#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <cerrno>
#include <csignal>
#include <exception>
#include <optional>
#include <string>

#include "main/dispatch.h"
#include "main/exit.h"
#include "runtime/runtime.h"
#include "util/message.h"

namespace tolvex {
namespace {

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

// Blocks the main thread on async_main; returns 0 when it returns (help and
// version); every other path ends the process from inside.
int run(int argc, char** argv) {
  // A write to a closed pipe must fail with EPIPE, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    print_message(std::string("Failed building the Runtime: ") + e.what());
    exit_process(101);
  }
  asio::io_context& context = runtime->main_context();
  asio::co_spawn(context, async_main(*runtime, argc, argv), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      print_message(std::string("internal error: ") + e.what());
    } catch (...) {
      print_message("internal error");
    }
    exit_process(1);
  });
  context.run();
  return 0;
}

}  // namespace
}  // namespace tolvex

int main(int argc, char** argv) {
  tolvex::hold_closed_standard_descriptors();
  return tolvex::run(argc, argv);
}
