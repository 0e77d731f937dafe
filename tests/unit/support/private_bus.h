/*
 * Starts a real dbus-daemon in a child process with a permissive system-bus config, puts a fake
 * UDisks2 service on it, and gives gtest fixtures a way to drive client coroutines against both.
 * PrivateBus owns the daemon and its socket directory. FakeUdisks connects to the daemon's
 * address, takes the UDisks2 name and answers calls through an sd-bus filter, whose pump runs as a
 * coroutine on the fixture's io_context. BusTest wires the two together and exports the address as
 * DBUS_SYSTEM_BUS_ADDRESS. Nothing on the fake's connection moves unless that io_context is
 * running, so tests drive everything through run().
 */
#pragma once
// A private dbus-daemon acting as the system bus, and a fake UDisks2 owner
// on a second connection, for tests of the client against a real daemon.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "udisks/bus.h"
#include "udisks/message_builder.h"
#include "udisks/service.h"

namespace tolvex::testing {

// Owns one dbus-daemon child for its lifetime. ok() is the only sign that it started, because
// every failure leaves the address empty.
class PrivateBus {
 public:
  // Writes the config into the scratch directory, forks the daemon and blocks until the daemon
  // prints its address on a pipe. If the directory, pipe, fork or exec fails, nothing is read and
  // address_ stays empty.
  PrivateBus() {
    if (!scratch_.ok()) return;
    const std::string dir = scratch_.path().string();
    // The policy lets any user own any name and send to or receive from anyone. This is what lets
    // the fake service claim the UDisks2 name without a system policy file.
    std::ofstream(dir + "/bus.conf")
        << "<busconfig><type>system</type><auth>EXTERNAL</auth><listen>unix:path=" + dir +
               "/bus</listen>"
               "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The --print-address=3 option below writes to this descriptor, so the address arrives on
      // the pipe while all other daemon output goes to /dev/null.
      dup2(fds[1], 3);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // The daemon gets SIGTERM if the test process dies, so a crashed test leaves no daemon
      // behind.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::string config = "--config-file=" + dir + "/bus.conf";
      execl("/usr/bin/dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile",
            "--print-address=3", static_cast<char*>(nullptr));
      // Reached only when execl fails. The child exits without printing, the pipe closes and the
      // parent reads nothing.
      _exit(127);
    }
    // Closing the parent's copy of the write end lets read() return 0 once the child exits,
    // instead of blocking forever.
    close(fds[1]);
    char buf[512];
    ssize_t n;
    // Reads until the first newline, which ends the printed address, or until end of file. The
    // daemon keeps running after it prints.
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      address_.append(buf, n);
      if (address_.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }
  ~PrivateBus() { stop(); }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // Kills and reaps the daemon at most once. pid_ goes back to -1, so later calls, including the
  // destructor's, do nothing. Tests call it to lose the bus mid-test.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  ScratchDir scratch_;  // first: removed after the daemon has ended
  std::string address_;
  pid_t pid_ = -1;
};

// Answers method calls sent to org.freedesktop.UDisks2 and records them.
class FakeUdisks {
 public:
  // One method call as the fake received it. options is filled only when the call's whole body is
  // one a{sv}.
  struct Call {
    std::string path, interface, member;
    std::vector<std::string> options;  // "key=type:value"
  };

  // Connects a second client to the bus at address, takes the UDisks2 name and starts serving.
  // Each failed step returns early with conn_ still null, so ok() reports the failure; BusPtr owns
  // the raw bus from the start, so those returns free it.
  FakeUdisks(asio::io_context& io, const std::string& address) {
    sd_bus* raw = nullptr;
    sd_bus_new(&raw);
    BusPtr bus(raw);
    sd_bus_set_address(raw, address.c_str());
    // Marks the connection as a bus client, so it sends the Hello the daemon expects before the
    // name request.
    sd_bus_set_bus_client(raw, 1);
    if (sd_bus_start(raw) < 0) return;
    if (sd_bus_request_name(raw, udisks::kBusName, 0) < 0) return;
    auto adopted = BusConnection::adopt(io.get_executor(), std::move(bus));
    if (!adopted) return;
    conn_ = *adopted;
    sd_bus_slot* slot = nullptr;
    // The filter sees each incoming message before normal dispatch. this is the userdata, so the
    // object must stay put while the filter lives.
    sd_bus_add_filter(conn_->bus(), &slot, &FakeUdisks::on_message, this);
    filter_.reset(slot);
    // The pump runs detached; stop_'s slot is the only way to end it from outside.
    asio::co_spawn(io, serve(conn_), asio::bind_cancellation_slot(stop_.slot(), asio::detached));
  }
  // Ends the service's pump; run the io_context afterwards so it can finish.
  void stop() { stop_.emit(asio::cancellation_type::terminal); }
  bool ok() const { return conn_ != nullptr; }

  // Every method call to the UDisks2 name, in arrival order, including calls answered with an
  // error or held.
  std::vector<Call> calls;
  std::vector<Object> tree;
  std::string reply_signature = "a{oa{sa{sv}}}";                      // anything else: reply "as"
  // Keyed by member alone, whatever the path or interface. An entry here wins over hold_member.
  std::map<std::string, std::pair<std::string, std::string>> errors;  // member: name, text
  std::string hold_member;  // calls to it are answered by reply_held()
  // The single held call. Holding another replaces it, and a reset drops the reference without
  // replying.
  MessagePtr held;

  // After this the daemon itself answers calls to the name, with an error that names the bus name.
  void release_name() { sd_bus_release_name(conn_->bus(), udisks::kBusName); }

  // A change signal to everyone subscribed, on its way once this returns.
  void emit_change(const char* path) {
    // The body carries the interface kBlock, an empty changed-properties dict and an empty
    // invalidated list, so subscribers learn only that the path changed.
    sd_bus_emit_signal(conn_->bus(), path, udisks::kProperties, udisks::kPropertiesChanged,
                       "sa{sv}as", udisks::kBlock, 0, 0);
    sd_bus_flush(conn_->bus());
  }

  // Answers the held call with an empty return and forgets it. Does nothing when no call is held.
  void reply_held() {
    if (held) sd_bus_reply_method_return(held.get(), "");
    held.reset();
  }

 private:
  // The predicate never reports done, so the pump ends only when stop()'s terminal cancellation
  // reaches it.
  static asio::awaitable<void> serve(std::shared_ptr<BusConnection> conn) {
    co_await conn->pump_until([] { return false; });
  }

  // Returning 0 passes a message on to normal dispatch; returning 1 marks it handled. Each call to
  // the UDisks2 name is recorded, then gets a configured error, is held, or gets a return.
  static int on_message(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeUdisks*>(userdata);
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    const char* dest = sd_bus_message_get_destination(m);
    if (!dest || std::string(dest) != udisks::kBusName) return 0;
    Call call{sd_bus_message_get_path(m),
              sd_bus_message_get_interface(m),
              sd_bus_message_get_member(m),
              {}};
    // Only calls whose whole body is one a{sv}, such as Mount(a{sv}), have their options read.
    if (sd_bus_message_has_signature(m, "a{sv}")) read_options(m, call.options);
    self->calls.push_back(call);
    if (auto it = self->errors.find(call.member); it != self->errors.end()) {
      sd_bus_reply_method_errorf(m, it->second.first.c_str(), "%s", it->second.second.c_str());
      return 1;
    }
    // hold_member starts empty and D-Bus member names are never empty, so nothing is held until a
    // test sets it.
    if (call.member == self->hold_member) {
      self->held = ref_message(m);
      return 1;
    }
    sd_bus_message* reply = nullptr;
    // Members other than GetManagedObjects and Mount get an empty return.
    sd_bus_message_new_method_return(m, &reply);
    MessagePtr owned(reply);
    if (call.member == udisks::kGetManagedObjects) {
      // Any other value sends the one-element string array ["x"], a reply of the wrong shape for
      // the client to reject.
      if (self->reply_signature == "a{oa{sa{sv}}}") {
        append_managed_objects(reply, self->tree);
      } else {
        sd_bus_message_append(reply, "as", 1, "x");
      }
    } else if (call.member == udisks::kMount) {
      sd_bus_message_append(reply, "s", "/media/x");
    }
    // A null bus sends the reply on the connection the call arrived on; owned frees it afterwards.
    sd_bus_send(nullptr, reply, nullptr);
    return 1;
  }

  // Turns each a{sv} entry into "key=type:value", but only booleans get a value. For example,
  // {"auth.no_user_interaction": <true>} becomes "auth.no_user_interaction=b:true", and a string
  // option becomes "key=s:".
  static void read_options(sd_bus_message* m, std::vector<std::string>& out) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      char type;
      const char* contents = nullptr;
      sd_bus_message_read(m, "s", &key);
      // Peeking gives the variant's inner signature in contents, such as "b", without consuming
      // the variant.
      sd_bus_message_peek_type(m, &type, &contents);
      std::string entry = std::string(key) + "=" + contents + ":";
      if (std::string(contents) == "b") {
        int flag = 0;
        sd_bus_message_read(m, "v", "b", &flag);
        entry += flag ? "true" : "false";
      } else {
        // Non-boolean values are skipped so the next entry can be read.
        sd_bus_message_skip(m, "v");
      }
      out.push_back(entry);
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
  }

  std::shared_ptr<BusConnection> conn_;
  // Destroyed before conn_, since members go in reverse order.
  SlotPtr filter_;
  asio::cancellation_signal stop_;
};

// A private bus as the system bus, the fake service on it, and an
// io_context that runs one task at a time to its end.
class BusTest : public ::testing::Test {
 protected:
  // Skips rather than fails when no daemon could start.
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "dbus-daemon did not start";
    // Points the client's system-bus connection at the private daemon.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    fake_ = std::make_unique<FakeUdisks>(io_, bus_.address());
    ASSERT_TRUE(fake_->ok());
  }
  // Cancels the fake's pump, then polls so the cancelled coroutine finishes while the fake still
  // exists. restart is needed because run() leaves io_ stopped.
  void TearDown() override {
    if (fake_) fake_->stop();
    io_.restart();
    io_.poll();
    fake_.reset();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // Runs task on io_ in this thread and returns its value or rethrows its exception. T must be
  // default-constructible, since the handler gets a value even when the task throws.
  template <typename T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    std::exception_ptr error;
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e, T value) {
      error = e;
      out.emplace(std::move(value));
      // Stopping is what ends run(); otherwise the fake's pump keeps io_ busy.
      io_.stop();
    });
    io_.restart();
    io_.run();
    if (error) std::rethrow_exception(error);
    return std::move(*out);
  }

  // Runs action on io_ after delay. It fires only while io_ runs, so during a later run() that
  // lasts long enough.
  void later(std::chrono::milliseconds delay, std::function<void()> action) {
    asio::co_spawn(io_, after(delay, std::move(action)), asio::detached);
  }

  // Declared first, so it is destroyed after the bus and the fake that use it.
  asio::io_context io_;
  PrivateBus bus_;
  std::unique_ptr<FakeUdisks> fake_;

 private:
  static asio::awaitable<void> after(std::chrono::milliseconds delay,
                                     std::function<void()> action) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    action();
  }
};

}  // namespace tolvex::testing
