#include "util/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace tolvex {
namespace {

using namespace std::chrono_literals;

// A pipe whose write end is non-blocking and already full, as a parent that
// set O_NONBLOCK on the description it shares with us leaves it.
struct FullPipe {
  int r = -1, w = -1;
  int size = 0;
  FullPipe() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    r = fds[0];
    w = fds[1];
    ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) | O_NONBLOCK);
    size = ::fcntl(w, F_GETPIPE_SZ);
    (void)!::write(w, std::string(size, '#').data(), size);
  }
  ~FullPipe() {
    ::close(r);
    ::close(w);
  }
  std::string read_some(size_t n) const {
    std::string out;
    char buffer[4096];
    while (out.size() < n) {
      const ssize_t got = ::read(r, buffer, std::min(sizeof buffer, n - out.size()));
      if (got <= 0) break;
      out.append(buffer, static_cast<size_t>(got));
    }
    return out;
  }
};

double thread_cpu_seconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::atomic<bool> g_stop{false};
bool stop_asked() { return g_stop; }

// Full is not closed: the write waits for room, whether or not a wake comes
// that is not a stop, and leaves the description's flags as they were.
TEST(WriteAll, WaitsForRoomInANonBlockingPipe) {
  for (bool false_wake : {false, true}) {
    FullPipe pipe;
    ASSERT_GT(pipe.size, 0);
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    g_stop = false;
    const std::string data(3 * pipe.size / 2, 'x');  // more than fits once drained
    std::string got;
    std::thread reader([&] {
      if (false_wake) {
        const uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
      }
      std::this_thread::sleep_for(300ms);
      got = pipe.read_some(pipe.size + data.size());
    });
    const double cpu_before = thread_cpu_seconds();
    EXPECT_TRUE(write_all(pipe.w, data, stop_asked, wake)) << false_wake;
    // A wake that stays readable must not turn the wait into a spin.
    EXPECT_LT(thread_cpu_seconds() - cpu_before, 0.1) << false_wake;
    reader.join();
    EXPECT_EQ(got, std::string(pipe.size, '#') + data) << false_wake;
    EXPECT_TRUE(::fcntl(pipe.w, F_GETFL) & O_NONBLOCK);
    ::close(wake);
  }
}

// A stop is learned through the wake descriptor, whichever thread took the
// signal: the wait ends at once, with nothing more written.
TEST(WriteAll, AWakeWithAStopEndsTheWait) {
  FullPipe pipe;
  ASSERT_GT(pipe.size, 0);
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  g_stop = false;
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    g_stop = true;
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(write_all(pipe.w, "{}\n", stop_asked, wake));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  stopper.join();
  EXPECT_EQ(pipe.read_some(pipe.size), std::string(pipe.size, '#'));
  ::close(pipe.w);
  pipe.w = -1;
  EXPECT_EQ(pipe.read_some(3), "");
  ::close(wake);
  g_stop = false;
}

}  // namespace
}  // namespace tolvex
