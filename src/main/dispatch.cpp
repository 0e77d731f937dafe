// The main routine: scan the words, load the configuration once, hand the
// command to its module and end the process with the status it returns.
#include "main/dispatch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "actions/action.h"
#include "config/config.h"
#include "device/load.h"
#include "gui/popup_host.h"
#include "main/cli.h"
#include "main/exit.h"
#include "main/listing.h"
#include "menu/menu.h"
#include "monitor/monitor.h"
#include "util/fd.h"
#include "util/message.h"
#include "util/text.h"
#include "util/utf8.h"

namespace tolvex {
namespace {

// A bus that cannot be reached costs one line and reads as no devices.
asio::awaitable<std::vector<Device>> devices_or_none(const Config& config) {
  // load_devices yields either the list or an error text; the error is printed and the command
  // goes on with an empty list.
  auto devices = co_await load_devices(config);
  if (devices) co_return std::move(*devices);
  print_message(devices.error());
  co_return std::vector<Device>{};
}

asio::awaitable<int> dispatch(Runtime& runtime, const CliOptions& options, const Config& config) {
  const std::string& command = options.command;
  // watch and once share the monitor; the flag makes it emit a single line and return.
  if (command == "watch") co_return co_await run_monitor(config, false);
  if (command == "once") co_return co_await run_monitor(config, true);
  if (command == "list") {
    auto devices = co_await devices_or_none(config);
    co_return print_device_list(devices);
  }
  if (command == "devices") {
    auto devices = co_await devices_or_none(config);
    co_return co_await choose_and_open_device(config, devices);
  }
  if (command == "menu") {
    auto devices = co_await devices_or_none(config);
    // Only mode gui opens the popup; every other mode goes to the launcher menu.
    if (config.mode != "gui") co_return co_await run_action_menu(config, devices);
    // The popup needs both --x and --y; without either, menu shows nothing and returns 0.
    if (!options.x || !options.y) co_return 0;
    co_return open_popup_menu(runtime, config, devices, options.config_path,
                              {*options.x, *options.y});
  }
  // Action words are tried only after the fixed commands. They need at least one device and a
  // device_spec that matches; each failure prints one line and returns 1.
  if (auto action = action_from_word(command)) {
    auto devices = co_await devices_or_none(config);
    if (devices.empty()) {
      print_message("no removable storage devices");
      co_return 1;
    }
    auto device = select_device(devices, options.device_spec);
    if (!device) {
      print_message("no removable storage device matches \"" + options.device_spec + "\"");
      co_return 1;
    }
    co_return co_await run_action(config, *device, *action);
  }
  // Anything else is a usage error: the help goes to standard error and the status is 2.
  print_message("unknown command '" + command + "'");
  write_usage(stderr);
  co_return 2;
}

}  // namespace

asio::awaitable<void> async_main(Runtime& runtime, int argc, char** argv) {
  // Ignored here as well as in run, so a write to a closed pipe fails instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  // argv[0] is skipped, and every word is made valid UTF-8 before it is compared or printed.
  for (int i = 1; i < argc; ++i) args.push_back(repair_utf8(argv[i]));

  auto outcome = parse_command_line(args);
  if (std::holds_alternative<ShowHelp>(outcome)) {
    write_usage(stdout);
    co_return;
  }
  if (std::holds_alternative<ShowVersion>(outcome)) {
    // Version output that cannot be written ends the process with status 1.
    if (!write_stream(stdout, version_line())) {
      print_message("cannot write to standard output: " + errno_text(errno));
      exit_process(1);
    }
    co_return;
  }
  if (auto* error = std::get_if<UsageError>(&outcome)) {
    print_message(error->message);
    exit_process(2);
  }
  const auto& options = std::get<CliOptions>(outcome);
  // The configuration is read only after the words parse, so help, version and usage errors never
  // load it.
  const Config config = load_config(options.config_path);
  int status = co_await dispatch(runtime, options, config);
  exit_process(status);
}

}  // namespace tolvex
