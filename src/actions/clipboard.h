#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvex {

// The desktop's regular clipboard (not the primary selection), set through
// the desktop's own command-line tool: no clipboard library is packaged for
// C++ here. wl-copy and xclip keep serving the text after we exit.
class Clipboard {
 public:
  // Finds a tool for the running desktop; fails with a text saying what is missing.
  static std::expected<Clipboard, std::string> open();

  // Hands the text over on the tool's stdin; a failure carries the tool's own
  // error text. A tool that has not ended by `timeout` is killed: one stuck on
  // an unresponsive display would hold the action forever.
  std::expected<void, std::string> set_text(std::string_view text,
                                            std::chrono::milliseconds timeout = kToolTimeout) const;

  static constexpr std::chrono::milliseconds kToolTimeout{5000};

  const std::vector<std::string>& command() const { return argv_; }

 private:
  explicit Clipboard(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  std::vector<std::string> argv_;
};

// The choice behind Clipboard::open, apart from the process environment.
// `lookup` gives a variable's value; `find_program` the full path of a
// program on PATH, or nothing.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
using ProgramFinder = std::function<std::optional<std::string>(std::string_view)>;
std::expected<std::vector<std::string>, std::string> choose_clipboard_command(
    const EnvLookup& lookup, const ProgramFinder& find_program);

// The first executable `name` in the directories of `path_list` (PATH syntax).
std::optional<std::string> find_on_path(std::string_view name, std::string_view path_list);

}  // namespace tolvex
