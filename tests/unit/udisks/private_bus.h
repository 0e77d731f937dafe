/*
 * Starts a dbus-daemon configured as a system bus with an allow-all policy on a Unix socket in a
 * fresh temporary directory, and reads back the address it prints. FakeUdisks connects to that
 * address, claims the UDisks2 name, and answers calls from a message filter while a coroutine
 * pumps its connection. Tests fill the public fields (tree, reply_signature, errors, hold_member)
 * before the client acts and read calls afterwards. After FakeUdisks::stop(), the io_context must
 * run again so the pump coroutine can finish.
 */
#pragma once
// A private dbus-daemon acting as the system bus, and a fake UDisks2 owner
// on a second connection, for tests of the client against a real daemon.
#include <fcntl.h>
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
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "message_builder.h"
#include "udisks/bus.h"
#include "udisks/service.h"

namespace tolvex::testing {

class PrivateBus {
 public:
  // Each failing step returns early and leaves address_ empty, so ok() reports false.
  PrivateBus() {
    // mkdtemp fills in the Xs in place, so tmpl then holds the created directory's path.
    char tmpl[] = "/tmp/tolvex-bus-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    // The policy lets any user own any name and send or receive anything, so the fake service can
    // take the UDisks2 name.
    std::ofstream(dir_ + "/bus.conf")
        << "<busconfig><type>system</type><auth>EXTERNAL</auth><listen>unix:path=" + dir_ +
               "/bus</listen>"
               "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The pipe's write end becomes fd 3 to match --print-address=3, so the daemon writes its
      // address into the pipe.
      dup2(fds[1], 3);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // The kernel sends SIGTERM to the daemon if the test process dies, so a crashed test does
      // not leave it running.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::string config = "--config-file=" + dir_ + "/bus.conf";
      // --nofork keeps the daemon in this child, so pid_ is the daemon itself and stop() can kill
      // and reap it.
      execl("/usr/bin/dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile",
            "--print-address=3", static_cast<char*>(nullptr));
      // Reached only if exec fails; the write end then closes, the parent's read sees EOF and
      // address_ stays empty.
      _exit(127);
    }
    // Without closing the parent's copy of the write end, the read below would never see EOF if
    // the daemon died before printing.
    close(fds[1]);
    char buf[512];
    ssize_t n;
    // A read may return only part of the line, so reading continues until a newline arrives; the
    // trailing newline is stripped afterwards.
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      address_.append(buf, n);
      if (address_.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
  }
  // The daemon is stopped before its directory, which holds the socket and config, is removed.
  ~PrivateBus() {
    stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // pid_ is reset after reaping, so calling stop() again, as the destructor does, does nothing.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  std::string dir_, address_;
  pid_t pid_ = -1;
};

// Answers method calls sent to org.freedesktop.UDisks2 and records them.
class FakeUdisks {
 public:
  // Options are filled only when the call's whole body is a{sv}; a value is kept only for
  // booleans, e.g. "auth.no_user_interaction=b:true" but "fstype=s:".
  struct Call {
    std::string path, interface, member;
    std::vector<std::string> options;  // "key=type:value"
  };

  // BusPtr owns the connection from its creation, so every early return frees it and leaves conn_
  // null.
  FakeUdisks(asio::io_context& io, const std::string& address) {
    sd_bus* raw = nullptr;
    sd_bus_new(&raw);
    BusPtr bus(raw);
    sd_bus_set_address(raw, address.c_str());
    sd_bus_set_bus_client(raw, 1);
    if (sd_bus_start(raw) < 0) return;
    if (sd_bus_request_name(raw, udisks::kBusName, 0) < 0) return;
    auto adopted = BusConnection::adopt(io.get_executor(), std::move(bus));
    if (!adopted) return;
    conn_ = *adopted;
    sd_bus_slot* slot = nullptr;
    // The filter receives `this` as userdata, so this object must stay at the same address while
    // the filter is installed.
    sd_bus_add_filter(conn_->bus(), &slot, &FakeUdisks::on_message, this);
    filter_.reset(slot);
    // The cancellation slot ties the pump coroutine to stop_, so stop() ends it.
    asio::co_spawn(io, serve(conn_), asio::bind_cancellation_slot(stop_.slot(), asio::detached));
  }
  // Ends the service's pump; run the io_context afterwards so it can finish.
  void stop() { stop_.emit(asio::cancellation_type::terminal); }
  bool ok() const { return conn_ != nullptr; }

  std::vector<Call> calls;
  std::vector<Object> tree;
  // With any other value, GetManagedObjects replies with a one-string array, which lets tests
  // provoke a wrongly typed reply.
  std::string reply_signature = "a{oa{sa{sv}}}";                      // anything else: reply "as"
  // Checked before hold_member, so a member listed in both gets the error.
  std::map<std::string, std::pair<std::string, std::string>> errors;  // member: name, text
  std::string hold_member;  // calls to it are answered by reply_held()
  MessagePtr held;

  void release_name() { sd_bus_release_name(conn_->bus(), udisks::kBusName); }

  // A change signal to everyone subscribed, on its way once this returns.
  void emit_change(const char* path) {
    sd_bus_emit_signal(conn_->bus(), path, udisks::kProperties, udisks::kPropertiesChanged,
                       "sa{sv}as", udisks::kBlock, 0, 0);
    sd_bus_flush(conn_->bus());
  }

  // held is reset whether or not it was set, so a second call sends nothing.
  void reply_held() {
    if (held) sd_bus_reply_method_return(held.get(), "");
    held.reset();
  }

 private:
  static asio::awaitable<void> serve(std::shared_ptr<BusConnection> conn) {
    // The predicate never becomes true, so only cancellation ends the pump.
    co_await conn->pump_until([] { return false; });
  }

  static int on_message(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeUdisks*>(userdata);
    // Returning 0 passes the message on untouched; signals and calls to other destinations are
    // ignored this way.
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    const char* dest = sd_bus_message_get_destination(m);
    if (!dest || std::string(dest) != udisks::kBusName) return 0;
    Call call{sd_bus_message_get_path(m),
              sd_bus_message_get_interface(m),
              sd_bus_message_get_member(m),
              {}};
    // has_signature compares the entire body signature, so a call with extra arguments records no
    // options.
    if (sd_bus_message_has_signature(m, "a{sv}")) read_options(m, call.options);
    self->calls.push_back(call);
    if (auto it = self->errors.find(call.member); it != self->errors.end()) {
      sd_bus_reply_method_errorf(m, it->second.first.c_str(), "%s", it->second.second.c_str());
      return 1;
    }
    if (call.member == self->hold_member) {
      // The extra reference keeps the call alive after the filter returns, so reply_held() can
      // answer it later.
      self->held = ref_message(m);
      return 1;
    }
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    MessagePtr owned(reply);
    // GetManagedObjects gets the encoded tree, Mount gets a fixed mount path, and any other member
    // gets an empty return.
    if (call.member == udisks::kGetManagedObjects) {
      if (self->reply_signature == "a{oa{sa{sv}}}") {
        append_managed_objects(reply, self->tree);
      } else {
        sd_bus_message_append(reply, "as", 1, "x");
      }
    } else if (call.member == udisks::kMount) {
      sd_bus_message_append(reply, "s", "/media/x");
    }
    // A null bus makes sd_bus_send use the bus the reply belongs to.
    sd_bus_send(nullptr, reply, nullptr);
    return 1;
  }

  // Any failure to enter the array leaves out untouched; each dict entry is read as key, then the
  // variant's contents type is peeked to choose reading or skipping.
  static void read_options(sd_bus_message* m, std::vector<std::string>& out) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      char type;
      const char* contents = nullptr;
      sd_bus_message_read(m, "s", &key);
      sd_bus_message_peek_type(m, &type, &contents);
      std::string entry = std::string(key) + "=" + contents + ":";
      if (std::string(contents) == "b") {
        int flag = 0;
        sd_bus_message_read(m, "v", "b", &flag);
        entry += flag ? "true" : "false";
      } else {
        sd_bus_message_skip(m, "v");
      }
      out.push_back(entry);
      // Leaving the dict entry before the next enter keeps the read position on the next entry.
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
  }

  // Shared with the serve coroutine, which keeps the connection alive while it pumps.
  std::shared_ptr<BusConnection> conn_;
  SlotPtr filter_;
  asio::cancellation_signal stop_;
};

}  // namespace tolvex::testing
