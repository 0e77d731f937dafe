#include "monitor/message_stream.h"

#include <cerrno>

#include "monitor/bus_messages.h"

namespace tolvex {

void fold_message(Arrivals& arrivals, std::string& owner, sd_bus_message* m) {
  arrivals.any = true;
  if (auto changed = udisks_owner_change(m)) {
    // Another owner serves another tree, and need not announce a single
    // object of it; with no owner the list is empty. Either way the list
    // is stale.
    owner = std::move(*changed);
    arrivals.change = true;
    return;
  }
  if (!arrivals.change && is_udisks_change_signal(m, owner)) arrivals.change = true;
}

MessageStream::MessageStream(std::shared_ptr<BusConnection> connection)
    : connection_(std::move(connection)) {
  sd_bus_slot* slot = nullptr;
  install_error_ = sd_bus_add_filter(connection_->bus(), &slot, &MessageStream::on_message, this);
  if (install_error_ >= 0) {
    install_error_ = 0;
    filter_.reset(slot);
  }
}

int MessageStream::on_message(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<MessageStream*>(userdata);
  // Every message passes here, also while the loop waits for a snapshot and
  // lets them pass unexamined; none is kept.
  fold_message(self->arrivals_, self->owner_, m);
  return 0;
}

asio::awaitable<void> MessageStream::wait() {
  if (ready()) co_return;
  int r = co_await connection_->pump_until([this] { return ready(); });
  if (r < 0 && r != -ECANCELED && !connection_->closed()) arrivals_.any = true;
}

std::optional<Arrivals> MessageStream::take() {
  if (connection_->closed()) return std::nullopt;
  Arrivals taken = arrivals_;
  arrivals_ = {};
  return taken;
}

}  // namespace tolvex
