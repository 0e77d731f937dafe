/*
 * Writes D-Bus values in the shape of a UDisks2 GetManagedObjects reply, and creates the messages
 * and replies that tests parse. Each ValueWriter closure appends one variant. Prop, Iface and
 * Object describe the object tree, and append_managed_objects turns a tree into one a{oa{sa{sv}}}
 * value. OfflineBus supplies a never-connected bus that serves as the factory for messages. The
 * multi-step writers return the first negative sd-bus result and skip every later step.
 */
#pragma once
// Builds GetManagedObjects-shaped messages, signals and replies in memory, on
// a bus that never connected: sd-bus still creates, seals and reads messages
// there.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "udisks/bus_handles.h"

namespace tolvex::testing {

using ValueWriter = std::function<int(sd_bus_message*)>;

inline ValueWriter v_s(std::string text) {
  return [text](sd_bus_message* m) { return sd_bus_message_append(m, "v", "s", text.c_str()); };
}
inline ValueWriter v_o(std::string path) {
  return [path](sd_bus_message* m) { return sd_bus_message_append(m, "v", "o", path.c_str()); };
}
inline ValueWriter v_b(bool flag) {
  // sd_bus_message_append reads "b" as an int, so the bool is widened.
  return [flag](sd_bus_message* m) { return sd_bus_message_append(m, "v", "b", int{flag}); };
}
inline ValueWriter v_t(uint64_t n) {
  return [n](sd_bus_message* m) { return sd_bus_message_append(m, "v", "t", n); };
}
inline ValueWriter v_u(uint32_t n) {
  return [n](sd_bus_message* m) { return sd_bus_message_append(m, "v", "u", n); };
}
// The bytes go in with their explicit length, so a trailing NUL is kept: "/dev/sdb\0" stays 9
// bytes.
inline ValueWriter v_ay(std::string bytes) {
  return [bytes](sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'v', "ay");
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  };
}
// Each string becomes one byte array inside the aay, with no terminator added.
inline ValueWriter v_aay(std::vector<std::string> items) {
  return [items](sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'v', "aay");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "ay");
    for (const auto& item : items) {
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', item.data(), item.size());
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  };
}
inline ValueWriter v_as(std::vector<std::string> items) {
  return [items](sd_bus_message* m) {
    int r = sd_bus_message_open_container(m, 'v', "as");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
    for (const auto& item : items) {
      if (r >= 0) r = sd_bus_message_append(m, "s", item.c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  };
}

struct Prop {
  std::string name;
  ValueWriter value;
};
struct Iface {
  std::string name;
  std::vector<Prop> props;
};
// One object path with its interfaces, each holding a list of named property values.
struct Object {
  std::string path;
  std::vector<Iface> ifaces;
};

// Appends one a{oa{sa{sv}}} value.
inline int append_managed_objects(sd_bus_message* m, const std::vector<Object>& objects) {
  // Opens array, dict entry, array, dict entry, array and dict entry in turn, and the writer adds
  // the variant. Each close below matches the most recent open, so one object with one interface
  // and one property nests six containers around the variant.
  int r = sd_bus_message_open_container(m, 'a', "{oa{sa{sv}}}");
  for (const Object& object : objects) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
    if (r >= 0) r = sd_bus_message_append(m, "o", object.path.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    for (const Iface& iface : object.ifaces) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
      if (r >= 0) r = sd_bus_message_append(m, "s", iface.name.c_str());
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
      for (const Prop& prop : iface.props) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", prop.name.c_str());
        // The writer must leave the message just after one complete variant.
        if (r >= 0) r = prop.value(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

class OfflineBus {
 public:
  // The address names a socket that does not exist, so the start fails, yet the bus object can
  // still make messages.
  OfflineBus() {
    sd_bus* raw = nullptr;
    sd_bus_new(&raw);
    bus_.reset(raw);
    sd_bus_set_address(raw, "unix:path=/nonexistent/tolvex-test-bus");
    sd_bus_start(raw);  // fails; the bus still makes messages
  }
  sd_bus* get() const { return bus_.get(); }

  // An empty message of the signal kind, ready for a body.
  MessagePtr new_message() const {
    sd_bus_message* raw = nullptr;
    // Any signal serves as a carrier; readers use only its body.
    sd_bus_message_new_signal(bus_.get(), &raw, "/t", "org.example.T", "R");
    return MessagePtr(raw);
  }

  // Seals the message and rewinds it for reading.
  static void finish(sd_bus_message* m) {
    // cookie_ is shared by every OfflineBus, so each sealed message gets its own increasing
    // cookie, starting at 1.
    sd_bus_message_seal(m, ++cookie_, 0);
    // A complete rewind returns to the start of the body, so readers see the first value.
    sd_bus_message_rewind(m, 1);
  }

  // A sealed method call, ready to be answered.
  MessagePtr method_call(const char* destination, const char* path, const char* interface,
                         const char* member) const {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &raw, destination, path, interface, member) < 0)
      return nullptr;
    MessagePtr m(raw);
    // Sealed with a cookie so that error_reply and method_return can answer it.
    if (sd_bus_message_seal(m.get(), ++cookie_, 0) < 0) return nullptr;
    return m;
  }

  // An error reply to `call`; `message` may be null.
  static MessagePtr error_reply(sd_bus_message* call, const char* name, const char* message) {
    sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(name, message);
    sd_bus_message* raw = nullptr;
    // Returns null when sd-bus refuses to build the error reply.
    if (sd_bus_message_new_method_error(call, &raw, &error) < 0) return nullptr;
    return MessagePtr(raw);
  }

  // A method return to `call`, its body still open for appending.
  static MessagePtr method_return(sd_bus_message* call) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_return(call, &raw) < 0) return nullptr;
    return MessagePtr(raw);
  }

  // Returns null if any append fails; otherwise returns a sealed message positioned at its
  // a{oa{sa{sv}}} body.
  MessagePtr managed_objects(const std::vector<Object>& objects) const {
    MessagePtr m = new_message();
    if (append_managed_objects(m.get(), objects) < 0) return nullptr;
    finish(m.get());
    return m;
  }

 private:
  BusPtr bus_;
  static inline uint64_t cookie_ = 0;
};

}  // namespace tolvex::testing
