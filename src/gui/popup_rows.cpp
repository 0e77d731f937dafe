// The main menu's rows, the action submenu, and the hover marks that follow
// the pointer position polled from the compositor.
#include "gui/popup_rows.h"

#include <string>

#include "gui/popup_model.h"
#include "gui/popup_row_tasks.h"

namespace tolvex {
namespace {

// Each class sits on at most one row at a time, the one held by its RowCell.
constexpr const char* kOpenClass = "submenu-open";
constexpr const char* kHoverClass = "pointer-over";

// A no-op when the row already has the mark, and nullptr just clears it. take() empties the cell
// before the old row loses its class, and the cell then holds its own reference to the new row.
void move_mark(const RowCell& cell, GtkWidget* row, const char* css_class) {
  if (row != nullptr && cell->get() == row) return;
  WidgetRef old = cell->take();
  if (old) {
    gtk_style_context_remove_class(gtk_widget_get_style_context(old.get()), css_class);
    gtk_widget_queue_draw(old.get());
  }
  if (row != nullptr) {
    gtk_style_context_add_class(gtk_widget_get_style_context(row), css_class);
    gtk_widget_queue_draw(row);
    *cell = WidgetRef(row);
  }
}

// Frees only the list, not the children it names.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* item = list; item != nullptr; item = item->next) {
    out.push_back(GTK_WIDGET(item->data));
  }
  g_list_free(list);
  return out;
}

// The event-box rows of a box, in order, with their bounds in the window.
struct RowsSeen {
  std::vector<GtkWidget*> rows;
  std::vector<RowBounds> bounds;
};

// bounds gets an entry for every child, separators included, while rows gets event boxes only.
// find_row_at's index therefore points into rows.
RowsSeen rows_of(GtkWidget* box, GtkWidget* window) {
  RowsSeen seen;
  for (GtkWidget* child : children_of(box)) {
    RowBounds b;
    b.is_row = g_type_is_a(G_OBJECT_TYPE(child), GTK_TYPE_EVENT_BOX);
    if (b.is_row) {
      seen.rows.push_back(child);
      b.visible = gtk_widget_is_visible(child);
      int cx = 0, cy = 0;
      b.translated = gtk_widget_translate_coordinates(child, window, 0, 0, &cx, &cy);
      b.x = cx;
      b.y = cy;
      b.width = gtk_widget_get_allocated_width(child);
      b.height = gtk_widget_get_allocated_height(child);
    }
    seen.bounds.push_back(b);
  }
  return seen;
}

// *index is written only when a row is found.
GtkWidget* row_at(GtkWidget* box, GtkWidget* window, int32_t x, int32_t y, size_t* index) {
  RowsSeen seen = rows_of(box, window);
  std::optional<size_t> found = find_row_at(seen.bounds, x, y);
  if (!found) return nullptr;
  if (index) *index = *found;
  return seen.rows[*found];
}

// The caller ensures index < devices->size(). The device is copied because each action row's
// context takes its own copy.
void open_submenu(size_t index, GtkWidget* row, const PopupState& state) {
  *state.open_index = static_cast<int32_t>(index);
  const Device device = (*state.devices)[index];
  mark_open_row(state.open_row, row);
  GtkWidget* submenu = state.submenu.get();
  clear_container(submenu);
  const std::vector<DeviceAction> actions = submenu_actions(device);
  for (DeviceAction action : actions) {
    GtkWidget* action_row = make_menu_row(std::string(action_label(action)).c_str(), false);
    gtk_widget_set_tooltip_text(action_row, std::string(action_tooltip(action)).c_str());
    connect_action_row(action_row, state, device, action);
    gtk_box_pack_start(GTK_BOX(submenu), action_row, FALSE, FALSE, 0);
  }
  // Lifted near the bottom edge: the pointer cannot leave the monitor, so a
  // row below it could never be reached.
  *state.submenu_y = compute_submenu_y(state.menu_y, state.monitor_height, index, actions.size());
  gtk_fixed_move(GTK_FIXED(state.fixed.get()), submenu, state.submenu_x, *state.submenu_y);
  for (GtkWidget* child : children_of(submenu)) gtk_widget_show_all(child);
  gtk_widget_show(submenu);
}

}  // namespace

// The row's own window receives the button events, and kRowHeight matches the height
// compute_submenu_y assumes per row.
GtkWidget* make_menu_row(const char* text, bool with_arrow) {
  GtkWidget* row = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(row), TRUE);
  gtk_widget_add_events(row, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  gtk_widget_set_size_request(row, -1, kRowHeight);
  gtk_style_context_add_class(gtk_widget_get_style_context(row), "storage-menu-row");
  g_signal_connect(row, "button-press-event", G_CALLBACK(on_row_press), nullptr);

  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_start(content, 10);
  gtk_widget_set_margin_end(content, 8);
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(content), label, TRUE, TRUE, 0);
  if (with_arrow) {
    GtkWidget* arrow = gtk_image_new_from_icon_name("pan-end-symbolic", GTK_ICON_SIZE_MENU);
    gtk_box_pack_end(GTK_BOX(content), arrow, FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(row), content);
  return row;
}

// Iterates over a copy of the child list, so removing children does not disturb the walk.
void clear_container(GtkWidget* container) {
  for (GtkWidget* child : children_of(container)) {
    gtk_container_remove(GTK_CONTAINER(container), child);
  }
}

void mark_open_row(const RowCell& cell, GtkWidget* row) { move_mark(cell, row, kOpenClass); }
void mark_hover_row(const RowCell& cell, GtkWidget* row) { move_mark(cell, row, kHoverClass); }

// Device rows come first, so a row index below devices->size() is a device's index. The
// placeholder, Refresh and Quit rows all fall at or past it: with no devices the placeholder is
// row 0 of an empty list.
void rebuild_main_menu(GtkWidget* main_box, const std::vector<Device>& devices,
                       const PopupState& state) {
  std::vector<Device> list = devices;  // `devices` may be the state's own list
  clear_container(main_box);
  clear_container(state.submenu.get());
  gtk_widget_hide(state.submenu.get());

  *state.devices = std::move(list);
  *state.open_index = -1;
  // Their rows are gone, so there is no class to take off.
  *state.open_row = WidgetRef();
  *state.hover_row = WidgetRef();

  GtkBox* box = GTK_BOX(main_box);
  if (state.devices->empty()) {
    GtkWidget* none = make_menu_row("No removable devices", false);
    gtk_widget_set_sensitive(none, FALSE);
    gtk_box_pack_start(box, none, FALSE, FALSE, 0);
  }
  for (const Device& device : *state.devices) {
    gtk_box_pack_start(box, make_menu_row(device_row_text(device).c_str(), true), FALSE, FALSE, 0);
  }
  gtk_box_pack_start(box, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 2);

  GtkWidget* refresh = make_menu_row("Refresh", false);
  connect_refresh_row(refresh, state);
  gtk_box_pack_start(box, refresh, FALSE, FALSE, 0);

  GtkWidget* quit = make_menu_row("Quit", false);
  g_signal_connect(quit, "button-release-event", G_CALLBACK(on_quit_release), nullptr);
  gtk_box_pack_start(box, quit, FALSE, FALSE, 0);

  gtk_widget_show_all(main_box);
}

// The submenu is tested first and is the only place a hover mark appears. Over a device row its
// submenu opens unless already open, and anywhere else the submenu closes and open_index returns
// to -1.
void update_hover(GtkWidget* main_box, int32_t x, int32_t y, const PopupState& state) {
  if (gtk_widget_is_visible(state.submenu.get())) {
    if (GtkWidget* action_row = row_at(state.submenu.get(), state.window.get(), x, y, nullptr)) {
      mark_hover_row(state.hover_row, action_row);
      return;
    }
  }
  mark_hover_row(state.hover_row, nullptr);

  size_t index = 0;
  GtkWidget* row = row_at(main_box, state.window.get(), x, y, &index);
  if (row != nullptr && index < state.devices->size()) {
    if (*state.open_index == static_cast<int32_t>(index)) return;
    open_submenu(index, row, state);
    return;
  }
  *state.open_index = -1;
  mark_open_row(state.open_row, row);
  gtk_widget_hide(state.submenu.get());
}

// Stops the press from going further: rows act on release.
gboolean on_row_press(GtkWidget*, GdkEventButton*, gpointer) { return GDK_EVENT_STOP; }

gboolean on_quit_release(GtkWidget*, GdkEventButton*, gpointer) {
  quit_popup();
  return GDK_EVENT_STOP;
}

// Outside gtk_main this does nothing, and a second call before gtk_main returns is harmless.
void quit_popup() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace tolvex
