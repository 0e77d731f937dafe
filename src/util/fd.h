#pragma once
// File descriptors: an owning handle and writing a whole buffer.
#include <unistd.h>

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

// Writes all of `data`, riding out short writes and EINTR. False when the
// descriptor refuses the bytes, or when `give_up` (asked after each write
// that left bytes over) says to stop waiting.
bool write_all(int fd, std::string_view data, bool (*give_up)() = nullptr);

}  // namespace tolvex
