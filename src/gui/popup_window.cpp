// The popup window: a full-monitor overlay layer surface (a plain window
// where the display has no layer-shell) holding the main menu and its
// submenu, closed by Escape, an outside press, Quit, the window's deletion or
// destruction, or the end of an action. This file is the module's entry point.
#include <glib-unix.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "config/paths.h"
#include "gui/popup_cursor.h"
#include "gui/popup_failure.h"
#include "gui/popup_model.h"
#include "gui/popup_rows.h"
#include "gui/popup_state.h"

namespace tolvex {
namespace {

constexpr guint kPollIntervalMs = 50;

struct PollContext {
  PopupState state;
  PopupReceiver receiver;
  WidgetRef main_box;
  std::shared_ptr<bool> window_gone;
};

// What the window's destruction stops, by whatever path it comes.
struct WindowGoneContext {
  GSource* tick;  // a reference of its own
  std::shared_ptr<CursorPoller> cursor;
  BusyFlag acting;
  std::shared_ptr<bool> window_gone;
  ~WindowGoneContext() { g_source_unref(tick); }
};

struct OutsideClickContext {
  WidgetRef main_box;
  std::shared_ptr<int32_t> submenu_y;
  WidgetRef submenu;
  int32_t menu_x;
  int32_t menu_y;
  int32_t submenu_x;
};

template <typename Context>
void delete_context(gpointer data) {
  delete static_cast<Context*>(data);
}

template <typename Context>
void delete_closure_context(gpointer data, GClosure*) {
  delete static_cast<Context*>(data);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void load_themes(const std::string& config_path) {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return;
  for (const std::string& path : list_theme_paths(config_path)) {
    if (!is_regular_file(path)) continue;
    GtkCssProvider* provider = gtk_css_provider_new();
    GError* error = nullptr;
    if (gtk_css_provider_load_from_path(provider, path.c_str(), &error)) {
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                GTK_STYLE_PROVIDER_PRIORITY_USER);
    } else {
      print_message("ignoring invalid theme " + path + ": " +
                    (error != nullptr ? error->message : "unknown error"));
    }
    if (error != nullptr) g_error_free(error);
    g_object_unref(provider);
  }
}

MenuPlacement place_menu(std::pair<int32_t, int32_t> position, size_t device_count,
                         GdkMonitor** monitor_out) {
  *monitor_out = nullptr;
  std::optional<MonitorGeometry> geometry;
  GdkDisplay* display = gdk_display_manager_get_default_display(gdk_display_manager_get());
  if (display != nullptr) {
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(display, position.first, position.second);
    if (monitor != nullptr) {
      GdkRectangle rect;
      gdk_monitor_get_geometry(monitor, &rect);
      geometry = MonitorGeometry{rect.x, rect.y, rect.width, rect.height};
      *monitor_out = monitor;
    }
  }
  return compute_menu_placement(geometry, position, device_count);
}

gboolean on_window_delete(GtkWidget*, GdkEvent*, gpointer acting) {
  // Hidden while an action runs: its Close ends the popup, after its outcome
  // has been reported.
  if (**static_cast<BusyFlag*>(acting)) return TRUE;
  quit_popup();
  return FALSE;  // GTK destroys the window, in this same main-loop pass
}

// Runs before GTK destroys the window's children, so neither the tick (which
// may be due in this very pass) nor a pointer answer works on a tree being
// taken apart. With an action under way the tick stays, for its Close.
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* context = static_cast<WindowGoneContext*>(data);
  context->cursor->stop();
  *context->window_gone = true;
  if (*context->acting) return;
  g_source_destroy(context->tick);  // harmless once it removed itself
  quit_popup();
}

// SIGINT, SIGTERM and SIGHUP ask the process to end, at once, action or not;
// through the main loop, so that the pointer query in flight, in a process
// group of its own, is killed too.
gboolean on_stop_signal(gpointer) {
  quit_popup();
  return G_SOURCE_CONTINUE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  quit_popup();
  return TRUE;
}

// May fire twice for one click on the background; quitting twice is harmless.
gboolean on_outside_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* context = static_cast<OutsideClickContext*>(data);
  GtkWidget* main_box = context->main_box.get();
  GtkWidget* submenu = context->submenu.get();
  const bool in_menu = press_inside(event->x, event->y, context->menu_x, context->menu_y,
                                    gtk_widget_get_allocated_width(main_box),
                                    gtk_widget_get_allocated_height(main_box));
  const bool in_submenu = gtk_widget_is_visible(submenu) &&
                          press_inside(event->x, event->y, context->submenu_x, *context->submenu_y,
                                       gtk_widget_get_allocated_width(submenu),
                                       gtk_widget_get_allocated_height(submenu));
  if (in_menu || in_submenu) return FALSE;
  quit_popup();
  return TRUE;
}

gboolean poll_popup_messages(gpointer data) {
  auto* context = static_cast<PollContext*>(data);
  GtkWidget* main_box = context->main_box.get();
  const bool keep = drain_popup_messages(
      context->receiver, *context->state.busy,
      [&](std::vector<Device> list) {
        if (!*context->window_gone) rebuild_main_menu(main_box, list, context->state);
      },
      [] { quit_popup(); });
  return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

GtkWidget* make_overlay_window(GdkMonitor* monitor) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, "Removable devices");
  gtk_window_set_role(w, "tolvex-storage");
  gtk_widget_set_name(window, "storage-menu-overlay");
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, FALSE);
  gtk_widget_set_app_paintable(window, TRUE);
  if (GdkScreen* screen = gdk_screen_get_default()) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window, visual);
    }
  }
  // Elsewhere (X11) each layer-shell call would only log a critical: the
  // popup stays a plain window there.
  if (!gtk_layer_is_supported()) return window;
  gtk_layer_init_for_window(w);
  gtk_layer_set_namespace(w, "tolvex-storage-menu");
  gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_exclusive_zone(w, -1);
  gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  if (monitor != nullptr) gtk_layer_set_monitor(w, monitor);
  return window;
}

GtkWidget* make_menu_box(int width) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(box, width, -1);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), "storage-popup-menu");
  return box;
}

// Runs GTK on the calling thread until the popup closes: 0 however it
// closed, 1 when GTK cannot start.
int run_popup_menu(const Config& config, const std::vector<Device>& devices,
                   const std::string& config_path, std::pair<int32_t, int32_t> position,
                   const PopupRuntime& runtime) {
  if (!gtk_init_check(nullptr, nullptr)) {
    report_menu_failure("gtk init failed: Failed to initialize GTK");
    return 1;
  }
  load_themes(config_path);

  auto [sender, receiver] = make_popup_channel();

  GdkMonitor* monitor = nullptr;
  const MenuPlacement placement = place_menu(position, devices.size(), &monitor);

  GtkWidget* window = make_overlay_window(monitor);
  GtkWidget* catcher = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(catcher), TRUE);
  gtk_widget_set_name(catcher, "storage-click-catcher");
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(catcher), fixed);
  gtk_container_add(GTK_CONTAINER(window), catcher);

  GtkWidget* main_box = make_menu_box(kMenuWidth);
  gtk_fixed_put(GTK_FIXED(fixed), main_box, placement.menu_x, placement.menu_y);
  GtkWidget* submenu = make_menu_box(kSubmenuWidth);
  gtk_widget_set_no_show_all(submenu, TRUE);
  gtk_fixed_put(GTK_FIXED(fixed), submenu, placement.submenu_x, placement.menu_y);

  PopupState state{
      .runtime = std::make_shared<const PopupRuntime>(runtime),
      .sender = sender,
      .config = std::make_shared<const Config>(config),
      .busy = std::make_shared<bool>(false),
      .acting = std::make_shared<bool>(false),
      .window = WidgetRef(window),
      .fixed = WidgetRef(fixed),
      .submenu = WidgetRef(submenu),
      .submenu_y = std::make_shared<int32_t>(placement.menu_y),
      .open_row = std::make_shared<WidgetRef>(),
      .hover_row = std::make_shared<WidgetRef>(),
      .open_index = std::make_shared<int32_t>(-1),
      .devices = std::make_shared<std::vector<Device>>(devices),
      .submenu_x = placement.submenu_x,
      .menu_y = placement.menu_y,
      .monitor_height = placement.monitor_height,
  };
  rebuild_main_menu(main_box, devices, state);

  auto* outside =
      new OutsideClickContext{WidgetRef(main_box), state.submenu_y,  WidgetRef(submenu),
                              placement.menu_x,    placement.menu_y, placement.submenu_x};
  g_signal_connect_data(catcher, "button-press-event", G_CALLBACK(on_outside_press), outside,
                        delete_closure_context<OutsideClickContext>, GConnectFlags(0));
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_window_delete),
                        new BusyFlag(state.acting), delete_closure_context<BusyFlag>,
                        GConnectFlags(0));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);

  auto window_gone = std::make_shared<bool>(false);
  auto* poll = new PollContext{state, std::move(receiver), WidgetRef(main_box), window_gone};
  GSource* tick = g_timeout_source_new(kPollIntervalMs);
  g_source_set_priority(tick, G_PRIORITY_DEFAULT);
  g_source_set_callback(tick, poll_popup_messages, poll, delete_context<PollContext>);
  g_source_attach(tick, nullptr);

  auto cursor = std::make_shared<CursorPoller>(
      std::vector<std::string>{"hyprctl", "cursorpos", "-j"}, CursorQueryLimits{},
      [state, main_box = WidgetRef(main_box), placement](int32_t x, int32_t y) {
        // The window covers the monitor: window coordinates are relative to it.
        update_hover(main_box.get(), static_cast<int32_t>(int64_t{x} - placement.monitor_x),
                     static_cast<int32_t>(int64_t{y} - placement.monitor_y), state);
      });
  // The connection takes over this reference to the tick.
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_window_destroy),
                        new WindowGoneContext{tick, cursor, state.acting, window_gone},
                        delete_closure_context<WindowGoneContext>, GConnectFlags(0));
  const guint stop_signals[] = {g_unix_signal_add(SIGINT, on_stop_signal, nullptr),
                                g_unix_signal_add(SIGTERM, on_stop_signal, nullptr),
                                g_unix_signal_add(SIGHUP, on_stop_signal, nullptr)};

  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  cursor->start();
  gtk_main();
  // However the loop ended, no pointer query outlives the popup.
  cursor->stop();
  for (guint source : stop_signals) g_source_remove(source);
  return 0;
}

}  // namespace
}  // namespace tolvex

extern "C" __attribute__((visibility("default"))) int tolvex_popup_run(
    const tolvex::PopupModuleArgs* args) {
  if (args == nullptr || args->version != tolvex::kPopupModuleVersion ||
      args->size != sizeof(tolvex::PopupModuleArgs)) {
    tolvex::report_menu_failure("popup module does not match this program");
    return 1;
  }
  return tolvex::run_popup_menu(*args->config, *args->devices, *args->config_path,
                                {args->x, args->y}, args->runtime);
}
