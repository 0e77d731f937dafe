/* Baseline for the listing benchmark: connect to the system bus and fetch
 * the UDisks2 tree with one GetManagedObjects call, nothing else. */
#include <stdio.h>
#include <string.h>
#include <systemd/sd-bus.h>

int main(void) {
  sd_bus *bus = NULL;
  sd_bus_message *reply = NULL;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    fprintf(stderr, "connect: %s\n", strerror(-r));
    return 1;
  }
  r = sd_bus_call_method(bus, "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2",
                         "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &error, &reply,
                         "");
  if (r < 0) fprintf(stderr, "call: %s\n", error.message ? error.message : strerror(-r));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return r < 0;
}
