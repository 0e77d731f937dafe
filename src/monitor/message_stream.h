#pragma once
// What arrives on one connection, as the watch loop needs it, and the unique
// name that currently owns org.freedesktop.UDisks2.
#include <systemd/sd-bus.h>

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "udisks/bus.h"

namespace tolvex {

// The messages that arrived since the loop last looked, folded in one by one
// as each comes: two flags, however many messages and however long the loop
// is away (a refresh waiting for its snapshot, say).
struct Arrivals {
  bool any = false;  // a message or an error item
  // A change signal from the name's owner at its moment, or a new owner
  // (none included) announced by the bus.
  bool change = false;
};

// Folds one message into `arrivals`. Messages come in bus order; an owner
// change announced by the bus itself counts as a change and updates `owner`
// there and then, so each change signal is judged by the owner of its
// moment, as if every message had been kept and examined in order.
void fold_message(Arrivals& arrivals, std::string& owner, sd_bus_message* message);

class MessageStream {
 public:
  // Installs the filter; nothing has arrived yet.
  explicit MessageStream(std::shared_ptr<BusConnection> connection);
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;

  // 0, or the negative errno of a filter that could not be installed.
  int install_error() const { return install_error_; }

  // Waits until something can be taken. Takes nothing itself, so that losing
  // a race against a timer or a signal loses nothing.
  asio::awaitable<void> wait();
  bool ready() const { return arrivals_.any || connection_->closed(); }
  // Only after wait() or when ready(): what arrived since the last take, or
  // nothing once the connection has closed (the end of the stream).
  std::optional<Arrivals> take();

  const std::string& udisks_owner() const { return owner_; }
  void set_udisks_owner(std::string owner) { owner_ = std::move(owner); }

 private:
  static int on_message(sd_bus_message* m, void* userdata, sd_bus_error*);

  std::shared_ptr<BusConnection> connection_;
  Arrivals arrivals_;
  std::string owner_;
  SlotPtr filter_;
  int install_error_ = 0;
};

}  // namespace tolvex
