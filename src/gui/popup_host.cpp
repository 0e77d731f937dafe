// The program's side of the popup: loads the GTK module from the program's
// own install location and starts the module's tasks on the worker pool.
#include "gui/popup_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "gui/popup_failure.h"
#include "gui/popup_module.h"
#include "gui/popup_tasks.h"
#include "util/text.h"

#ifndef TOLVEX_POPUP_RELPATH
#error "TOLVEX_POPUP_RELPATH must name the popup module relative to the program's directory"
#endif

namespace tolvex {
namespace {

std::string dl_error_text() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "cannot load the popup module";
}

int cannot_open(const std::string& why) {
  report_menu_failure(why);
  return 1;
}

// Never a path from the environment or the user: only the program's own
// directory, so a stray module cannot be slipped in.
std::string module_path(std::string& error) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    error = "cannot find the program's location: " + errno_text(errno);
    return {};
  }
  std::string exe(buffer, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return exe.substr(0, slash == std::string::npos ? 0 : slash) + "/" TOLVEX_POPUP_RELPATH;
}

}  // namespace

int open_popup_menu(Runtime& runtime, const Config& config, const std::vector<Device>& devices,
                    const std::string& config_path, std::pair<int32_t, int32_t> position) {
  std::string error;
  const std::string path = module_path(error);
  if (path.empty()) return cannot_open(error);
  // Never closed: the module's code backs the channel and widgets until exit.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return cannot_open(dl_error_text());
  auto entry = reinterpret_cast<TolvexPopupEntry>(::dlsym(handle, TOLVEX_POPUP_ENTRY));
  if (entry == nullptr) return cannot_open(dl_error_text());

  PopupModuleArgs args;
  args.config = &config;
  args.devices = &devices;
  args.config_path = &config_path;
  args.x = position.first;
  args.y = position.second;
  // The tasks run detached on the worker pool; the runtime outlives them,
  // since the process ends without destroying it.
  args.runtime.start_action = [&runtime](PopupSender sender, Config config, Device device,
                                         DeviceAction action) {
    spawn_action_task(runtime.worker_executor(), std::move(sender), std::move(config),
                      std::move(device), action);
  };
  args.runtime.start_refresh = [&runtime](PopupSender sender, Config config) {
    spawn_refresh_task(runtime.worker_executor(), std::move(sender), std::move(config));
  };
  return entry(&args);
}

}  // namespace tolvex
