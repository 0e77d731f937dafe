#pragma once
// The popup's one way back from its tasks: a GTK-free, header-only channel
// used by both the program (tasks) and the popup module (the poll timer).
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "device/device.h"

namespace tolvex {

// A present list (possibly empty) is PopupMessage::Devices, an absent one
// PopupMessage::Close.
using PopupMessage = std::optional<std::vector<Device>>;

inline bool is_close_message(const PopupMessage& message) { return !message.has_value(); }

namespace popup_detail {
struct ChannelState {
  std::mutex mutex;
  std::deque<PopupMessage> queue;
  bool receiver_alive = true;
};
}  // namespace popup_detail

// Any number of copies, usable from any thread; sending never blocks.
class PopupSender {
 public:
  explicit PopupSender(std::shared_ptr<popup_detail::ChannelState> state)
      : state_(std::move(state)) {}

  // False when the receiving end is gone; the message is then dropped here.
  bool send(PopupMessage message) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) {
      lock.unlock();  // release the list outside the lock
      return false;
    }
    state_->queue.push_back(std::move(message));
    return true;
  }

 private:
  std::shared_ptr<popup_detail::ChannelState> state_;
};

// The one receiving end, read without blocking on the main thread. Releasing
// it releases every message still queued.
class PopupReceiver {
 public:
  explicit PopupReceiver(std::shared_ptr<popup_detail::ChannelState> state)
      : state_(std::move(state)) {}
  PopupReceiver(PopupReceiver&&) noexcept = default;
  PopupReceiver& operator=(PopupReceiver&&) noexcept = default;
  PopupReceiver(const PopupReceiver&) = delete;
  PopupReceiver& operator=(const PopupReceiver&) = delete;
  ~PopupReceiver() { close(); }

  // The next waiting message, or nothing when none is waiting.
  std::optional<PopupMessage> try_receive() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    PopupMessage message = std::move(state_->queue.front());
    state_->queue.pop_front();
    return message;
  }

 private:
  void close() {
    if (!state_) return;
    std::deque<PopupMessage> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<popup_detail::ChannelState> state_;
};

inline std::pair<PopupSender, PopupReceiver> make_popup_channel() {
  auto state = std::make_shared<popup_detail::ChannelState>();
  return {PopupSender(state), PopupReceiver(state)};
}

// What one poll tick does with the queue: each message first clears `busy`;
// a Devices list goes to `on_devices`, a Close calls `on_close` and stops the
// drain at once, leaving later messages unread. Returns false after a Close
// (the timer removes itself), else true.
template <typename OnDevices, typename OnClose>
bool drain_popup_messages(PopupReceiver& receiver, bool& busy, OnDevices&& on_devices,
                          OnClose&& on_close) {
  while (std::optional<PopupMessage> message = receiver.try_receive()) {
    busy = false;
    if (is_close_message(*message)) {
      on_close();
      return false;
    }
    on_devices(std::move(**message));
  }
  return true;
}

}  // namespace tolvex
