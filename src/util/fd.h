#pragma once
// File descriptors: an owning handle and writing a whole buffer.
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>

namespace tolvex {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Writes all of `data`, riding out short writes and EINTR; on a
// non-blocking descriptor that is full it waits for room with poll, as a
// blocking write would. False when the descriptor refuses the bytes, or when
// `give_up` (asked after each write or wait that left bytes over) says to
// stop waiting. `wake_fd`, when not -1, turning readable ends a wait for
// room so that `give_up` is asked (a signal taken on another thread cannot
// cut that wait short).
bool write_all(int fd, std::string_view data, bool (*give_up)() = nullptr, int wake_fd = -1);

// Writes `data` to the descriptor of `stream` as write_all does, under the
// stream's lock and after what stdio still holds for it, so that no other
// writer of the stream splits it or gets ahead of it. Straight to the
// descriptor: stdio itself drops its buffer when a non-blocking one is full.
bool write_stream(std::FILE* stream, std::string_view data);

}  // namespace tolvex
