/*
 * Constants only. There is the call destination and manager object path, the standard D-Bus
 * interface, method and signal names, the UDisks2 interface names the snapshot decoder classifies
 * by, method member names, and one call option key.
 */
#pragma once
// The names of the UDisks2 service that this program talks to.

namespace tolvex::udisks {

// Destination of the calls built by call_udisks_method and fetch_snapshot.
inline constexpr const char* kBusName = "org.freedesktop.UDisks2";
inline constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";

inline constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Called on kManagerPath through kObjectManager, and the reply is decoded by
// decode_managed_objects.
inline constexpr const char* kGetManagedObjects = "GetManagedObjects";
inline constexpr const char* kInterfacesAdded = "InterfacesAdded";
inline constexpr const char* kInterfacesRemoved = "InterfacesRemoved";
inline constexpr const char* kPropertiesChanged = "PropertiesChanged";

// classify compares these seven names by exact text, and any other interface name is treated as
// Kind::Other and skipped.
inline constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
inline constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
inline constexpr const char* kEncrypted = "org.freedesktop.UDisks2.Encrypted";
inline constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
inline constexpr const char* kPartitionTable = "org.freedesktop.UDisks2.PartitionTable";
inline constexpr const char* kLoop = "org.freedesktop.UDisks2.Loop";
inline constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";

inline constexpr const char* kMount = "Mount";
inline constexpr const char* kUnmount = "Unmount";
inline constexpr const char* kEject = "Eject";
inline constexpr const char* kPowerOff = "PowerOff";
inline constexpr const char* kLock = "Lock";

// no_interaction_options sends this key with true as a boolean variant.
inline constexpr const char* kNoUserInteraction = "auth.no_user_interaction";

}  // namespace tolvex::udisks
