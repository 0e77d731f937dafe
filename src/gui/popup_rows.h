#pragma once
// The menu's rows and the hover marks (GTK, main thread only).
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

#include "device/device.h"
#include "gui/popup_state.h"

namespace tolvex {

GtkWidget* make_menu_row(const char* text, bool with_arrow);
void rebuild_main_menu(GtkWidget* main_box, const std::vector<Device>& devices,
                       const PopupState& state);
void update_hover(GtkWidget* main_box, int32_t x, int32_t y, const PopupState& state);
void mark_open_row(const RowCell& cell, GtkWidget* row);
void mark_hover_row(const RowCell& cell, GtkWidget* row);
void clear_container(GtkWidget* container);
gboolean on_row_press(GtkWidget* row, GdkEventButton* event, gpointer data);
gboolean on_quit_release(GtkWidget* row, GdkEventButton* event, gpointer data);

// Ends the main loop; harmless when called again before gtk_main returns.
void quit_popup();

}  // namespace tolvex
