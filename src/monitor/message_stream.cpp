#include "monitor/message_stream.h"

#include <cerrno>
#include <cstring>

#include "monitor/watch.h"
#include "udisks/service.h"

namespace tolvex {

void fold_message(Arrivals& arrivals, std::string& owner, sd_bus_message* m) {
  arrivals.any = true;
  // Only the bus itself may report owner changes.
  const char* sender = sd_bus_message_get_sender(m);
  if (sender && std::strcmp(sender, "org.freedesktop.DBus") == 0 &&
      sd_bus_message_is_signal(m, "org.freedesktop.DBus", "NameOwnerChanged") > 0) {
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) >= 0 &&
        std::strcmp(name, udisks::kBusName) == 0) {
      owner = new_owner;
    }
    sd_bus_message_rewind(m, 1);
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
