#pragma once
// The popup's shared state and the functions of its rows (GTK, main thread
// only; part of the popup module).
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/device_action.h"
#include "config/config.h"
#include "device/device.h"
#include "gui/popup_channel.h"
#include "gui/popup_module.h"

namespace tolvex {

// An owned GObject reference to a widget (or none).
class WidgetRef {
 public:
  WidgetRef() = default;
  explicit WidgetRef(GtkWidget* widget) : widget_(widget) {
    if (widget_) g_object_ref(widget_);
  }
  WidgetRef(const WidgetRef& other) : WidgetRef(other.widget_) {}
  WidgetRef& operator=(WidgetRef other) {
    std::swap(widget_, other.widget_);
    return *this;
  }
  ~WidgetRef() {
    if (widget_) g_object_unref(widget_);
  }
  GtkWidget* get() const { return widget_; }
  explicit operator bool() const { return widget_ != nullptr; }
  // Gives up the reference to the caller's care as a new WidgetRef.
  WidgetRef take() {
    WidgetRef taken;
    std::swap(taken.widget_, widget_);
    return taken;
  }

 private:
  GtkWidget* widget_ = nullptr;
};

using BusyFlag = std::shared_ptr<bool>;
using RowCell = std::shared_ptr<WidgetRef>;

// Copies share every cell, widget, the channel and the runtime. The widget
// references own what they name: a holder never sees freed memory, whatever
// GTK destroys first.
struct PopupState {
  std::shared_ptr<const PopupRuntime> runtime;
  PopupSender sender;
  std::shared_ptr<const Config> config;
  BusyFlag busy;
  WidgetRef window;
  WidgetRef fixed;
  WidgetRef submenu;
  std::shared_ptr<int32_t> submenu_y;
  RowCell open_row;
  RowCell hover_row;
  std::shared_ptr<int32_t> open_index;
  std::shared_ptr<std::vector<Device>> devices;
  int32_t submenu_x = 0;
  int32_t menu_y = 0;
  std::optional<int32_t> monitor_height;  // keeps the submenu on screen
};

// The popup's entry: runs GTK on the calling thread until the popup closes.
// 0 however it closed, 1 when GTK cannot start.
int run_popup_menu(const Config& config, const std::vector<Device>& devices,
                   const std::string& config_path, std::pair<int32_t, int32_t> position,
                   const PopupRuntime& runtime);

// Rows and hover.
GtkWidget* make_menu_row(const char* text, bool with_arrow);
void rebuild_main_menu(GtkWidget* main_box, const std::vector<Device>& devices,
                       const PopupState& state);
void update_hover(GtkWidget* main_box, int32_t x, int32_t y, const PopupState& state);
void mark_open_row(const RowCell& cell, GtkWidget* row);
void mark_hover_row(const RowCell& cell, GtkWidget* row);
void clear_container(GtkWidget* container);
gboolean on_row_press(GtkWidget* row, GdkEventButton* event, gpointer data);
gboolean on_quit_release(GtkWidget* row, GdkEventButton* event, gpointer data);
std::optional<std::pair<int32_t, int32_t>> query_cursor_position();

// Ends the main loop; harmless when called again before gtk_main returns.
void quit_popup();

// Task-starting rows: contexts owned by their signal connections.
void connect_action_row(GtkWidget* row, const PopupState& state, const Device& device,
                        DeviceAction action);
void connect_refresh_row(GtkWidget* row, const PopupState& state);

}  // namespace tolvex
