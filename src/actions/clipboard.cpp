/*
 * Sets the desktop clipboard by running an external tool. Clipboard::open reads the environment
 * and PATH, choose_clipboard_command picks the tool and its arguments, and set_text pipes the text
 * to that tool through run_captured. The choice works only through the EnvLookup and ProgramFinder
 * callbacks, so it can be driven without getenv or the filesystem. find_on_path walks PATH-style
 * lists the way a shell does.
 */
#include "actions/clipboard.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "process/child.h"
#include "process/process.h"
#include "util/text.h"

namespace tolvex {
std::optional<std::string> find_on_path(std::string_view name, std::string_view path_list) {
  if (name.empty()) return std::nullopt;
  // Each pass tests the entry before the next colon. For the list "a::b" and the name "x", the
  // candidates are "a/x", then "x", then "b/x".
  while (true) {
    size_t colon = path_list.find(':');
    std::string_view dir = path_list.substr(0, colon);
    // An empty entry means the working directory, as for the shell.
    std::string candidate =
        dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    struct stat info {};
    // Only regular files count, so a directory with the program's name is skipped even when it is
    // searchable. access checks execute permission for the real user.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    // The last entry has no colon after it, so the loop ends once that entry is tested.
    // remove_prefix also drops the colon itself.
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

std::expected<std::vector<std::string>, std::string> choose_clipboard_command(
    const EnvLookup& lookup, const ProgramFinder& find_program) {
  // An empty value counts as unset, so DISPLAY= behaves like no DISPLAY at all.
  auto is_set = [&](const char* name) {
    auto value = lookup(name);
    return value && !value->empty();
  };
  const bool wayland = is_set("WAYLAND_DISPLAY");
  const bool x11 = is_set("DISPLAY");
  if (!wayland && !x11)
    return std::unexpected("no graphical session (WAYLAND_DISPLAY and DISPLAY are unset)");
  // wl-copy is preferred under Wayland; when it is missing, the X tools are still tried if DISPLAY
  // is also set.
  if (wayland) {
    if (auto path = find_program("wl-copy")) return std::vector<std::string>{*path};
  }
  // Under XWayland both are set; the X tools still reach the shared clipboard.
  if (x11) {
    // xclip is tried before xsel, and each gets the arguments that make it read stdin into the
    // regular clipboard.
    if (auto path = find_program("xclip"))
      return std::vector<std::string>{*path, "-selection", "clipboard"};
    if (auto path = find_program("xsel"))
      return std::vector<std::string>{*path, "--clipboard", "--input"};
  }
  // Each message names exactly the tools that were searched for in this session type.
  if (wayland && x11) return std::unexpected("none of wl-copy, xclip and xsel is installed");
  if (wayland) return std::unexpected("wl-copy is not installed");
  return std::unexpected("neither xclip nor xsel is installed");
}

std::expected<Clipboard, std::string> Clipboard::open() {
  auto lookup = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  const char* path = std::getenv("PATH");
  // The fallback list is used only when PATH is absent. A PATH that is set but empty stays empty,
  // which find_on_path treats as the working directory alone.
  std::string path_list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  // finder captures path_list by reference, which holds because it is used only inside the call
  // below, before open returns.
  auto finder = [&](std::string_view name) { return find_on_path(name, path_list); };
  auto argv = choose_clipboard_command(lookup, finder);
  if (!argv) return std::unexpected(argv.error());
  return Clipboard(std::move(*argv));
}

std::expected<void, std::string> Clipboard::set_text(std::string_view text,
                                                     std::chrono::milliseconds timeout) const {
  // On stdin, never on the command line: other users can read argv. The
  // tool's daemon may keep its output open after the tool itself has ended,
  // which the memory files of run_captured do not wait for.
  auto outcome = run_captured(argv_, false, text, timeout);
  if (!outcome) return std::unexpected(outcome.error());
  const int status = outcome->wait_status;
  // Only a normal exit with status 0 is success; any other outcome builds an error text below.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // The tool's own stderr, trimmed of blanks, is preferred over a message built from the wait
  // status.
  std::string_view message = trim_blanks(outcome->err);
  if (!message.empty()) return std::unexpected(std::string(message));
  // argv_ always has at least its program path, because every command choose_clipboard_command
  // returns starts with one.
  const std::string tool(path_basename(argv_.front()));
  if (WIFSIGNALED(status))
    return std::unexpected(tool + " was killed by signal " + std::to_string(WTERMSIG(status)));
  return std::unexpected(tool + " exited with status " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace tolvex
