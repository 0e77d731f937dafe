/*
 * Builds one Eject call on an offline bus and four replies to it: a plain return and error replies
 * with text, with null text and with empty text. Each is finished so it can be read back.
 * method_error_text gives no value for the plain return, the error's message when that is
 * non-empty, and otherwise the error name, as both the null-text and empty-text cases show.
 */
#include <gtest/gtest.h>

#include "message_builder.h"
#include "udisks/bus_handles.h"

namespace tolvex {
namespace {

using namespace tolvex::testing;

TEST(ReplyError, TheMessageThenTheNameOfAnErrorReply) {
  OfflineBus bus;
  MessagePtr call = bus.method_call("org.freedesktop.UDisks2", "/org/freedesktop/UDisks2/drives/D",
                                    "org.freedesktop.UDisks2.Drive", "Eject");
  ASSERT_TRUE(call);
  MessagePtr done = OfflineBus::method_return(call.get());
  MessagePtr with_text = OfflineBus::error_reply(call.get(), "org.freedesktop.UDisks2.Error.Failed",
                                                 "is not hot-pluggable device");
  MessagePtr without_text =
      OfflineBus::error_reply(call.get(), "org.freedesktop.UDisks2.Error.NotAuthorized", nullptr);
  MessagePtr empty_text =
      OfflineBus::error_reply(call.get(), "org.freedesktop.UDisks2.Error.DeviceBusy", "");
  ASSERT_TRUE(done && with_text && without_text && empty_text);
  for (sd_bus_message* m : {done.get(), with_text.get(), without_text.get(), empty_text.get()}) {
    // Sealing puts each message in the read state, as a received reply would be.
    OfflineBus::finish(m);
  }
  EXPECT_EQ(method_error_text(done.get()), std::nullopt);
  EXPECT_EQ(method_error_text(with_text.get()), "is not hot-pluggable device");
  EXPECT_EQ(method_error_text(without_text.get()), "org.freedesktop.UDisks2.Error.NotAuthorized");
  EXPECT_EQ(method_error_text(empty_text.get()), "org.freedesktop.UDisks2.Error.DeviceBusy");
}

}  // namespace
}  // namespace tolvex
