/*
 * Turns the program's argument words into options, or into a request for help, version or a usage
 * error, and writes the help and version text. parse_command_line reads flags and positionals in
 * one left-to-right pass and calls parse_position for the coordinate flags. The caller decides
 * what to do with the outcome.
 */
#include "main/cli.h"

#include <limits>

#include "util/fd.h"

namespace tolvex {

std::optional<int32_t> parse_position(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign, such as "-" or "+", and an empty word both give nothing.
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so INT32_MIN fits.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The bound is one past INT32_MAX so that "-2147483648" survives the loop; it also stops the
    // int64 from overflowing on a long run of digits.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Only the negative side may use that extra one: "2147483648" passes the loop but is rejected
  // here, while "-2147483648" becomes INT32_MIN.
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    return std::nullopt;
  return static_cast<int32_t>(value);
}

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
  CliOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The first help or version word wins over everything after it, but one taken as a flag's
    // value, as in "--config -h", is a value instead.
    if (arg == "-h" || arg == "--help") return ShowHelp{};
    if (arg == "-v" || arg == "--version") return ShowVersion{};
    if (arg == "--config" || arg == "--x" || arg == "--y") {
      if (i + 1 >= args.size()) {
        return UsageError{arg == "--config" ? "--config requires a path"
                                            : arg + " requires a value"};
      }
      const std::string& value = args[++i];
      // A coordinate that does not parse is left empty rather than causing a usage error, and a
      // repeated flag overrides the earlier one.
      if (arg == "--config")
        options.config_path = value;
      else if (arg == "--x")
        options.x = parse_position(value);
      else
        options.y = parse_position(value);
      continue;
    }
    // Any other word, including an unknown dashed one, counts as a positional.
    options.positionals.push_back(arg);
  }
  // The first positional is the command and the second is the device; any further ones are
  // ignored.
  options.command = options.positionals.empty() ? "watch" : options.positionals[0];
  if (options.positionals.size() > 1) options.device_spec = options.positionals[1];
  return options;
}

std::string version_line() { return "tolvex-storage " + std::string(version_text) + "\n"; }

void write_usage(std::FILE* out) {
  static constexpr const char* kBody =
      "\n"
      "Usage: tolvex-storage [options] <command> [device]\n"
      "\n"
      "Commands:\n"
      "  watch        emit a JSON line for waybar whenever devices change (default)\n"
      "  once         emit a single JSON line and exit\n"
      "  list         print removable storage devices\n"
      "  devices      choose a device and open it in the file manager\n"
      "  menu         interactive context menu (gui or rofi mode)\n"
      "  open         open the device (mounts it first if needed)\n"
      "  mount        mount the device\n"
      "  unmount      unmount the device\n"
      "  eject        eject the media\n"
      "  poweroff     power off the drive\n"
      "  lock         lock an unlocked LUKS volume\n"
      "  unlock       unlock a locked LUKS volume (passphrase in terminal)\n"
      "  copy         copy the mount path to the clipboard\n"
      "\n"
      "[device] selects a device by block node (/dev/sdb1), label, name or\n"
      "object path; defaults to the first device when omitted.\n"
      "\n"
      "Options:\n"
      "  --config <path>  use an explicit config file\n"
      "  --x <px>        pin the menu X to a position (gui mode)\n"
      "  --y <px>        pin the menu Y to a position (gui mode)\n"
      "  -h, --help       show this help\n"
      "  -v, --version    print the version\n";
  std::string text = "tolvex-storage " + std::string(version_text) +
                     " - removable storage module for waybar (UDisks2)\n" + kBody;
  // A failed write of the help text is ignored.
  (void)write_stream(out, text);
}

}  // namespace tolvex
