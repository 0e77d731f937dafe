#pragma once
// The popup's shared state (GTK, main thread only; part of the popup module).
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // Set once an action task has started: the popup then ends only after it,
  // so that its outcome is reported.
  BusyFlag acting;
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

}  // namespace tolvex
