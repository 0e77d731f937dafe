#include "monitor/message_stream.h"

#include <cerrno>

#include "monitor/bus_messages.h"

namespace tolvex {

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
  // Owner changes are followed as they arrive, also while the loop lets
  // messages pass unexamined.
  if (auto owner = udisks_owner_change(m)) self->owner_ = std::move(*owner);
  self->queue_.push_back(ref_message(m));
  return 0;
}

asio::awaitable<void> MessageStream::wait() {
  if (ready()) co_return;
  int r = co_await connection_->pump_until([this] { return ready(); });
  if (r < 0 && r != -ECANCELED && !connection_->closed()) queue_.push_back(nullptr);
}

MessageStream::Item MessageStream::take() {
  if (queue_.empty()) return {Kind::End, nullptr};
  MessagePtr m = std::move(queue_.front());
  queue_.pop_front();
  if (!m) return {Kind::Error, nullptr};
  return {Kind::Message, std::move(m)};
}

}  // namespace tolvex
