/*
 * Tests the popup channel and the drain that reads it. make_popup_channel returns a sender and a
 * receiver sharing one queue, and each message is an optional device list: a list asks for a
 * rebuild and std::nullopt asks the popup to close. Senders can be copied and used from any
 * thread, and try_receive never blocks. drain_popup_messages empties the queue through two
 * callbacks and clears the busy flag that accept_task_click sets, so only one task runs at a time.
 */
#include <gtest/gtest.h>

#include <thread>

#include "gui/popup_channel.h"
#include "gui/popup_model.h"

namespace tolvex {
namespace {

// Devices carry only a name, so messages are compared by their names alone.
std::vector<Device> list_of(std::initializer_list<const char*> names) {
  std::vector<Device> out;
  for (const char* n : names) {
    Device d;
    d.name = n;
    out.push_back(d);
  }
  return out;
}

std::vector<std::string> names(const std::vector<Device>& devices) {
  std::vector<std::string> out;
  for (const Device& d : devices) out.push_back(d.name);
  return out;
}

// try_receive has two layers of optional: the outer one says whether anything was queued, and the
// inner one tells a device list from a close message.
TEST(PopupChannel, FirstInFirstOutWithoutBlocking) {
  auto [sender, receiver] = make_popup_channel();
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  EXPECT_TRUE(sender.send(list_of({"a"})));
  // The copy feeds the same queue, so its empty list lands between the two messages sent through
  // the original.
  PopupSender copy = sender;
  EXPECT_TRUE(copy.send(std::vector<Device>{}));
  EXPECT_TRUE(sender.send(std::nullopt));

  auto first = receiver.try_receive();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ(names(**first), std::vector<std::string>{"a"});
  auto second = receiver.try_receive();
  ASSERT_TRUE(second && second->has_value());  // an empty list is still a Devices message
  EXPECT_TRUE((*second)->empty());
  auto third = receiver.try_receive();
  ASSERT_TRUE(third);
  EXPECT_TRUE(is_close_message(*third));
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

// Dropping the receiver, even with a message still queued, makes every later send return false,
// including sends through a fresh copy.
TEST(PopupChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_popup_channel();
  EXPECT_TRUE(sender.send(list_of({"queued"})));
  { PopupReceiver gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(std::nullopt));
  EXPECT_FALSE(PopupSender(sender).send(list_of({"late"})));
}

TEST(PopupChannel, ManySendersOnOtherThreads) {
  auto [sender, receiver] = make_popup_channel();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own sender copy. Threads interleave freely, but each thread's messages
    // arrive in the order it sent them.
    threads.emplace_back([s = sender, t] {
      for (int i = 0; i < kEach; ++i) {
        Device d;
        d.name = std::to_string(t);
        d.insertion_seq = static_cast<uint64_t>(i);
        s.send(std::vector<Device>{d});
      }
    });
  }
  // next[t] is the insertion_seq expected next from thread t, whose index travels in the device
  // name.
  std::vector<uint64_t> next(kThreads, 0);
  int received = 0;
  while (received < kThreads * kEach) {
    auto message = receiver.try_receive();
    // try_receive returns at once on an empty queue, so the loop yields and polls instead of
    // waiting.
    if (!message) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_TRUE(message->has_value());
    const Device& d = (**message)[0];
    const int t = std::stoi(d.name);
    EXPECT_EQ(d.insertion_seq, next[t]++);  // each sender's order is kept
    ++received;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

// Records one name list per rebuild callback, the number of close callbacks, and what
// drain_popup_messages returned.
struct Drained {
  std::vector<std::vector<std::string>> rebuilds;
  int closes = 0;
  bool keep = true;
};

// busy is passed by reference so each test can see whether the drain cleared it.
Drained drain(PopupReceiver& receiver, bool& busy) {
  Drained out;
  out.keep = drain_popup_messages(
      receiver, busy, [&](std::vector<Device> list) { out.rebuilds.push_back(names(list)); },
      [&] { ++out.closes; });
  return out;
}

// A close calls the close callback once, returns false and stops reading, so the list queued after
// it stays unread.
TEST(PopupDrain, CloseStopsTheDrainAndLeavesLaterMessages) {
  auto [sender, receiver] = make_popup_channel();
  bool busy = true;
  sender.send(std::nullopt);
  sender.send(list_of({"never shown"}));
  const Drained d = drain(receiver, busy);
  EXPECT_FALSE(d.keep);
  EXPECT_EQ(d.closes, 1);
  EXPECT_TRUE(d.rebuilds.empty());
  EXPECT_FALSE(busy);
  EXPECT_TRUE(receiver.try_receive().has_value());  // still queued, not read
}

TEST(PopupDrain, EveryDevicesMessageRebuildsInOrder) {
  auto [sender, receiver] = make_popup_channel();
  bool busy = true;
  sender.send(list_of({"a", "b"}));
  sender.send(list_of({}));
  const Drained d = drain(receiver, busy);
  EXPECT_TRUE(d.keep);
  EXPECT_EQ(d.closes, 0);
  ASSERT_EQ(d.rebuilds.size(), 2u);
  EXPECT_EQ(d.rebuilds[0], (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(d.rebuilds[1].empty());
  EXPECT_FALSE(busy);
}

// With nothing queued, the drain returns true and leaves busy set, because the running task has
// not replied yet.
TEST(PopupDrain, NothingWaitingLeavesBusyAlone) {
  auto [sender, receiver] = make_popup_channel();
  bool busy = true;
  const Drained d = drain(receiver, busy);
  EXPECT_TRUE(d.keep);
  EXPECT_TRUE(busy);  // the task's message has not come yet
}

// A click is accepted only while busy is false, and accepting it sets busy. Any drained message
// clears busy again.
TEST(TaskClicks, OnlyOneTaskInFlight) {
  bool busy = false;
  EXPECT_TRUE(accept_task_click(busy));
  EXPECT_TRUE(busy);
  EXPECT_FALSE(accept_task_click(busy));  // consumed, starts nothing
  EXPECT_TRUE(busy);
  auto [sender, receiver] = make_popup_channel();
  sender.send(list_of({"x"}));
  drain(receiver, busy);
  EXPECT_TRUE(accept_task_click(busy));
}

}  // namespace
}  // namespace tolvex
