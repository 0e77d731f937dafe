#pragma once
// Every message that arrives on one connection, queued by an sd-bus filter,
// and the unique name that currently owns org.freedesktop.UDisks2.
#include <asio/awaitable.hpp>
#include <deque>
#include <memory>
#include <string>

#include "udisks/bus.h"

namespace tolvex {

class MessageStream {
 public:
  enum class Kind { Message, Error, End };
  struct Item {
    Kind kind;
    MessagePtr message;  // Kind::Message only
  };

  // Installs the filter; the stream starts empty.
  explicit MessageStream(std::shared_ptr<BusConnection> connection);
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;

  // 0, or the negative errno of a filter that could not be installed.
  int install_error() const { return install_error_; }

  // Waits until an item can be taken. Takes nothing itself, so that losing a
  // race against a timer or a signal loses no message.
  asio::awaitable<void> wait();
  bool ready() const { return !queue_.empty() || connection_->closed(); }
  // Only after wait() or when ready(). End once the connection has closed
  // and every queued message has been taken.
  Item take();

  const std::string& udisks_owner() const { return owner_; }
  void set_udisks_owner(std::string owner) { owner_ = std::move(owner); }

 private:
  static int on_message(sd_bus_message* m, void* userdata, sd_bus_error*);

  std::shared_ptr<BusConnection> connection_;
  std::deque<MessagePtr> queue_;  // a null entry is an error item
  std::string owner_;
  SlotPtr filter_;
  int install_error_ = 0;
};

}  // namespace tolvex
