/* Start-up baseline: prints a version line like `tolvex-storage --version`
 * and exits. It touches one libsystemd symbol so the library is really
 * loaded; built with -DHELLO_GTK it also references GTK, so the dynamic
 * loader has GTK's whole dependency tree to map as well. */
#include <stdio.h>
#include <systemd/sd-bus.h>
#ifdef HELLO_GTK
#include <gtk/gtk.h>
#endif

int main(void) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_error_free(&error);
#ifdef HELLO_GTK
  /* A library query, no gtk_init: only the loading is measured. */
  if (gtk_get_major_version() == 0) return 1;
#endif
  if (printf("hello-sdbus 1\n") < 0 || fflush(stdout) != 0) return 1;
  return 0;
}
