// What the watch and the device calls read from the bus, on messages built
// from arbitrary bytes: a GetNameOwner reply of any kind, then a run of
// signals and peer calls of any sender, header and body through the owner
// tracking and the change test (the owner followed as the message stream
// follows it), and replies and errors of any kind to the device calls and
// the snapshot call through what reads them, up to the failure notice.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../tests/unit/udisks/message_builder.h"
#include "bus_values.h"
#include "monitor/bus_messages.h"
#include "process/process.h"
#include "udisks/bus_handles.h"
#include "udisks/service.h"
#include "udisks/snapshot_decoder.h"

namespace {

using namespace tolvex;
using namespace tolvex::fuzzing;
using tolvex::testing::OfflineBus;

// Used as the sender, interface and path prefix of the bus's own messages.
constexpr const char* kBusDriver = "org.freedesktop.DBus";

// A null entry leaves the sender unset. ":1.70" shares its start with ":1.7".
const char* const kSenders[] = {
    nullptr, ":1.7", ":1.8", kBusDriver, udisks::kBusName, "org.freedesktop.DBus.Local", ":1.70"};
// The empty owner and ":1.7 " with a trailing space sit beside real unique names to test exact
// matching.
const char* const kOwners[] = {":1.7", ":1.8", "", ":1.70", ":1.7 "};
const char* const kPaths[] = {udisks::kManagerPath, "/org/freedesktop/DBus",
                              "/org/freedesktop/DBus/Local",
                              "/org/freedesktop/UDisks2/block_devices/sdb1", "/"};
// The last entry ends one letter early.
const char* const kInterfaces[] = {
    udisks::kProperties,          udisks::kObjectManager,        kBusDriver,
    "org.freedesktop.DBus.Local", "org.freedesktop.UDisks2.Job", "org.freedesktop.DBus.Propertie"};
// The last entry ends one letter early.
const char* const kMembers[] = {udisks::kPropertiesChanged,
                                udisks::kInterfacesAdded,
                                udisks::kInterfacesRemoved,
                                "NameOwnerChanged",
                                "NameAcquired",
                                "NameLost",
                                "Disconnected",
                                "Completed",
                                "InterfacesAdde"};
// Only an entry equal to udisks::kBusName can produce an owner change; the others are near misses
// of it or a unique name.
const char* const kNames[] = {udisks::kBusName, "org.freedesktop.UDisks", "", ":1.7",
                              "org.freedesktop.UDisks2 "};
const char* const kCallPaths[] = {"/org/freedesktop/UDisks2/block_devices/sdb1",
                                  "/org/freedesktop/UDisks2/block_devices/dm_2d0",
                                  "/org/freedesktop/UDisks2/drives/Stick", udisks::kManagerPath};
// Interface and member pairs: the device actions, the snapshot call and one call to the bus
// driver.
const char* const kCalls[][2] = {{udisks::kFilesystem, udisks::kMount},
                                 {udisks::kFilesystem, udisks::kUnmount},
                                 {udisks::kDrive, udisks::kEject},
                                 {udisks::kDrive, udisks::kPowerOff},
                                 {udisks::kEncrypted, udisks::kLock},
                                 {udisks::kObjectManager, udisks::kGetManagedObjects},
                                 {kBusDriver, "AddMatch"}};
const char* const kErrorNames[] = {
    "org.freedesktop.UDisks2.Error.NotAuthorized", "org.freedesktop.UDisks2.Error.DeviceBusy",
    "org.freedesktop.UDisks2.Error.Failed",        "org.freedesktop.DBus.Error.NoReply",
    "org.freedesktop.DBus.Error.ServiceUnknown",   "org.freedesktop.DBus.Error.NameHasNoOwner"};

// The byte mod (size + 1) selects a table entry, or generates one when it lands on size. For five
// entries, 0 to 4 select from the table and 5 generates.
std::string choose(Input& in, const char* const* table, size_t size, std::string (*make)(Input&)) {
  size_t i = in.byte() % (size + 1);
  return i < size ? table[i] : make(in);
}
template <size_t N>
std::string choose(Input& in, const char* const (&table)[N], std::string (*make)(Input&)) {
  return choose(in, table, N, make);
}

// Wrappers with the exact signature `choose` takes as its generator.
std::string any_dotted(Input& in) { return dotted_name(in); }
std::string any_member(Input& in) { return name_element(in, 16); }
std::string any_path(Input& in) { return object_path(in); }
std::string any_unique(Input& in) { return ":1." + std::to_string(in.byte()); }
std::string any_text(Input& in) { return in.text(40); }

// The arguments of an "sss" body as written, when the body starts so.
struct OwnerArguments {
  // These are kept only when append_body wrote them first, so the checks know what the body begins
  // with.
  std::string name, old_owner, new_owner;
};

// A body: the three names of an owner change (maybe with more after them),
// anything, or nothing.
std::optional<OwnerArguments> append_body(sd_bus_message* m, Input& in, int& r, Depth& depth) {
  const uint8_t kind = in.byte() % 4;
  if (kind >= 2) {
    if (kind == 2) r = append_arguments(m, in, 4, depth);
    return std::nullopt;
  }
  OwnerArguments a{choose(in, kNames, any_text), choose(in, kOwners, any_text),
                   choose(in, kOwners, any_text)};
  r = sd_bus_message_append(m, "sss", a.name.c_str(), a.old_owner.c_str(), a.new_owner.c_str());
  if (r >= 0 && kind == 1) r = append_arguments(m, in, 2, depth);
  return a;
}

bool starts_with_three_strings(sd_bus_message* m) {
  const char* signature = sd_bus_message_get_signature(m, true);
  return signature && std::string_view(signature).starts_with("sss");
}

// The owner as the watch learns it first. Returns false for a reply sd-bus
// would not build.
bool initial_owner(Input& in, std::string& owner) {
  static OfflineBus bus;
  MessagePtr call =
      bus.method_call(kBusDriver, "/org/freedesktop/DBus", kBusDriver, "GetNameOwner");
  check(call != nullptr, "GetNameOwner call");
  MessagePtr reply;
  std::optional<std::string> want;
  int r = 0;
  Depth depth;
  // One reply in four is an error, with or without its message. The rest are returns that carry an
  // owner string two times in three, followed by up to two more arguments.
  if (in.byte() % 4 == 0) {
    std::string name = choose(in, kErrorNames, any_dotted);
    reply = OfflineBus::error_reply(call.get(), name.c_str(), in.byte() & 1 ? "no owner" : nullptr);
  } else {
    reply = OfflineBus::method_return(call.get());
    if (!reply) return false;
    if (in.byte() % 3 != 0) {
      std::string name = choose(in, kOwners, any_text);
      r = sd_bus_message_append(reply.get(), "s", name.c_str());
      want = name;
    }
    if (r >= 0) r = append_arguments(reply.get(), in, 2, depth);
  }
  if (!reply || r < 0) return false;
  OfflineBus::finish(reply.get());
  if (!receivable(reply.get())) return false;
  const char* signature = sd_bus_message_get_signature(reply.get(), true);
  // Random arguments began with a string, so no owner was written on purpose and no expected value
  // is known.
  if (!want && signature && signature[0] == 's') return true;  // written by chance; no model
  check(name_owner_from_reply(reply.get()) == want, "GetNameOwner reply");
  // An error reply or a return without a string leaves no owner.
  owner = want.value_or("");
  return true;
}

// A signal or a peer's call, as the stream's filter and the loop see it.
void incoming(Input& in, std::string& owner) {
  static OfflineBus bus;
  // One message in eight is a method call rather than a signal.
  const bool call = in.byte() % 8 == 0;
  const char* sender = in.pick(kSenders);
  std::string sender_text = sender ? sender : "";
  // One time in sixteen the sender is replaced by a random unique name.
  if (in.byte() % 16 == 0) sender_text = any_unique(in);
  const std::string path = choose(in, kPaths, any_path);
  const std::string interface = choose(in, kInterfaces, any_dotted);
  const std::string member = choose(in, kMembers, any_member);
  sd_bus_message* raw = nullptr;
  int r = call ? sd_bus_message_new_method_call(bus.get(), &raw, nullptr, path.c_str(),
                                                interface.c_str(), member.c_str())
               : sd_bus_message_new_signal(bus.get(), &raw, path.c_str(), interface.c_str(),
                                           member.c_str());
  // sd-bus refuses some random paths, interfaces and members; no peer could send those.
  if (r < 0) return;
  MessagePtr m(raw);
  // An empty sender means the header carries none.
  if (!sender_text.empty() && sd_bus_message_set_sender(m.get(), sender_text.c_str()) < 0) return;
  if (in.byte() & 1 && sd_bus_message_set_destination(m.get(), ":1.7") < 0) return;
  Depth depth;
  std::optional<OwnerArguments> args = append_body(m.get(), in, r, depth);
  if (r < 0) return;
  OfflineBus::finish(m.get());
  if (!receivable(m.get())) return;

  // The filter first.
  const bool from_bus_driver =
      !call && sender_text == kBusDriver && interface == kBusDriver && member == "NameOwnerChanged";
  std::optional<std::string> change = udisks_owner_change(m.get());
  // Reading the change a second time has to give the same result.
  check(udisks_owner_change(m.get()) == change, "owner change read twice differs");
  if (args) {
    std::optional<std::string> want;
    // The new owner is expected only when the change is about the UDisks name; an empty new owner
    // means it left.
    if (from_bus_driver && args->name == udisks::kBusName) want = args->new_owner;
    check(change == want, "owner change");
  } else if (!from_bus_driver || !starts_with_three_strings(m.get())) {
    check(!change, "owner change from no owner change");
  }
  // The owner follows the stream, so later change tests compare against the owner of that moment,
  // which may be empty.
  if (change) owner = *change;

  // Then the loop's change test, against the owner of now.
  const bool kind = (interface == udisks::kProperties && member == udisks::kPropertiesChanged) ||
                    (interface == udisks::kObjectManager &&
                     (member == udisks::kInterfacesAdded || member == udisks::kInterfacesRemoved));
  // A change needs a known owner, the sender equal to it, and one of the three watched interface
  // and member pairs.
  const bool want = !owner.empty() && sender_text == owner && kind;
  check(is_udisks_change_signal(m.get(), owner) == want, "change test");
}

// Reverses shell_quote: quoted runs and backslashed quotes only.
std::optional<std::string> unquote(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out.push_back(text[i + 1]);
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The failure of an action: its text in the notice and nowhere else.
void check_notice(const std::string& error) {
  // The command has to begin with the fixed head, and the error may only appear as one quoted
  // argument after a single space.
  const std::string command = notification_command("tolvex-storage", error, true);
  const std::string_view head =
      "notify-send --app-name=tolvex-storage -u critical 'tolvex-storage'";
  check(std::string_view(command).starts_with(head), "notice command");
  std::string_view rest = std::string_view(command).substr(head.size());
  if (error.empty()) {
    check(rest.empty(), "notice for an empty text");
    return;
  }
  check(rest.starts_with(' '), "notice body separated");
  check(unquote(rest.substr(1)) == error, "notice body quoted");
}

// A device call, the snapshot call or a subscription, and its reply.
void reply_to_call(Input& in) {
  static OfflineBus bus;
  const auto& [interface, member] = in.pick(kCalls);
  const std::string path = choose(in, kCallPaths, any_path);
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &raw, udisks::kBusName, path.c_str(), interface,
                                     member) < 0) {
    return;
  }
  MessagePtr call(raw);
  // The call carries an options dictionary with the no-interaction flag set, as the device calls
  // send it.
  if (sd_bus_message_append(call.get(), "a{sv}", 1, udisks::kNoUserInteraction, "b", 1) < 0) return;
  // The cookie 1 + byte is never zero, so the reply can refer back to the call.
  if (sd_bus_message_seal(call.get(), 1 + in.byte(), 0) < 0) return;

  MessagePtr reply;
  std::optional<std::string> want;
  Depth depth;
  int r = 0;
  if (in.byte() % 2 == 0) {
    const std::string name = choose(in, kErrorNames, any_dotted);
    std::string text;
    const char* message = nullptr;
    // No message, an empty message, short text or up to 64 runs of 255 bytes.
    switch (in.byte() % 4) {
      case 0:
        break;
      case 1:
        message = "";
        break;
      case 2:
        text = in.text(64);
        message = text.c_str();
        break;
      default:
        // Long texts: a service may say much.
        for (int n = 1 + in.byte() % 64; n > 0; --n) text += in.text(255);
        message = text.c_str();
        break;
    }
    reply = OfflineBus::error_reply(call.get(), name.c_str(), message);
    // The error text is the message when it is not empty, and the error name otherwise.
    want = message && *message ? std::string(message) : name;
  } else {
    reply = OfflineBus::method_return(call.get());
    // A return with up to three arguments of any type, which must give no error text.
    if (reply) r = append_arguments(reply.get(), in, 3, depth);
  }
  if (!reply || r < 0) return;
  OfflineBus::finish(reply.get());
  if (!receivable(reply.get())) return;

  std::optional<std::string> error = method_error_text(reply.get());
  check(error == want, "error text of the reply");
  if (error) {
    check_notice(*error);
    return;
  }
  // Only the snapshot call's reply goes through the decoder. Its values are arbitrary, so only two
  // things are required: a refusal needs a reason, and an acceptance needs the right type.
  if (std::string_view(member) == udisks::kGetManagedObjects) {
    UdisksSnapshot snapshot;
    std::string refusal;
    const char* signature = sd_bus_message_get_signature(reply.get(), true);
    const bool expected_type =
        std::string_view(signature ? signature : "") == kManagedObjectsSignature;
    const bool ok = decode_managed_objects(reply.get(), snapshot, refusal);
    check(ok || !refusal.empty(), "snapshot refused without a reason");
    check(!ok || expected_type, "snapshot of another type taken");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  std::string owner;
  // If the first reply cannot be built, the rest of the run is skipped.
  if (!initial_owner(in, owner)) return 0;
  // One to twelve events. One in four is a call with its reply, the rest are incoming messages,
  // and the owner carries over from one to the next.
  for (int n = 1 + in.byte() % 12; n > 0 && !in.exhausted(); --n) {
    if (in.byte() % 4 == 0) {
      reply_to_call(in);
    } else {
      incoming(in, owner);
    }
  }
  return 0;
}
