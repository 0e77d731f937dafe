#pragma once
// The rows that start work (GTK, main thread only).
#include <gtk/gtk.h>

#include "device/device.h"
#include "device/device_action.h"
#include "gui/popup_state.h"

namespace tolvex {

// Task-starting rows: contexts owned by their signal connections.
void connect_action_row(GtkWidget* row, const PopupState& state, const Device& device,
                        DeviceAction action);
void connect_refresh_row(GtkWidget* row, const PopupState& state);

}  // namespace tolvex
