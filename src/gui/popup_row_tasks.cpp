// The rows that start work: their contexts and release handlers. Tasks run
// on the program's worker threads; only copies and a sender go to them.
#include "gui/popup_row_tasks.h"

#include "gui/popup_model.h"

namespace tolvex {
namespace {

// Holds copies of the device and config taken when the row was built, plus shared handles to the
// busy flags and window. The task therefore sees that moment's values even after the device list
// is replaced.
struct ActionRowContext {
  std::shared_ptr<const PopupRuntime> runtime;
  PopupSender sender;
  Device device;
  Config config;
  BusyFlag busy;
  BusyFlag acting;
  WidgetRef window;
  DeviceAction action;
};

struct RefreshRowContext {
  std::shared_ptr<const PopupRuntime> runtime;
  PopupSender sender;
  Config config;
  BusyFlag busy;
  // Not a reference of its own: the row owns this context, not the reverse.
  GtkWidget* refresh_row;
};

// Destroy notify for g_signal_connect_data: GLib calls it once when the connection goes away,
// freeing that row's context.
template <typename Context>
void release_context(gpointer data, GClosure*) {
  delete static_cast<Context*>(data);
}

// A release while a task is in flight is swallowed. Otherwise acting is set before the window is
// hidden and the task started, so the popup waits for this action's message.
gboolean on_action_release(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* context = static_cast<ActionRowContext*>(data);
  if (!accept_task_click(*context->busy)) return GDK_EVENT_STOP;
  *context->acting = true;
  gtk_widget_hide(context->window.get());
  context->runtime->start_action(context->sender, context->config, context->device,
                                 context->action);
  return GDK_EVENT_STOP;
}

// The row is greyed out while the refresh runs, and the busy flag blocks every other task row
// meanwhile.
gboolean on_refresh_release(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* context = static_cast<RefreshRowContext*>(data);
  if (!accept_task_click(*context->busy)) return GDK_EVENT_STOP;
  gtk_widget_set_sensitive(context->refresh_row, FALSE);
  context->runtime->start_refresh(context->sender, context->config);
  return GDK_EVENT_STOP;
}

}  // namespace

void connect_action_row(GtkWidget* row, const PopupState& state, const Device& device,
                        DeviceAction action) {
  // *state.config is copied here, so this row's task never sees a later config.
  auto* context = new ActionRowContext{state.runtime, state.sender, device,       *state.config,
                                       state.busy,    state.acting, state.window, action};
  g_signal_connect_data(row, "button-release-event", G_CALLBACK(on_action_release), context,
                        release_context<ActionRowContext>, GConnectFlags(0));
}

void connect_refresh_row(GtkWidget* row, const PopupState& state) {
  auto* context =
      new RefreshRowContext{state.runtime, state.sender, *state.config, state.busy, row};
  g_signal_connect_data(row, "button-release-event", G_CALLBACK(on_refresh_release), context,
                        release_context<RefreshRowContext>, GConnectFlags(0));
}

}  // namespace tolvex
