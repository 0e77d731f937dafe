#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "main/version.h"

namespace tolvex {

struct CliOptions {
  std::string config_path;
  std::vector<std::string> positionals;
  std::optional<int32_t> x;
  std::optional<int32_t> y;
  std::string command;
  std::string device_spec;
};

struct ShowHelp {};
struct ShowVersion {};
struct UsageError {
  std::string message;  // without the "tolvex-storage: " prefix
};

// The scan itself is pure; the caller acts on help, version and usage errors.
using ParseOutcome = std::variant<CliOptions, ShowHelp, ShowVersion, UsageError>;
ParseOutcome parse_command_line(const std::vector<std::string>& args);

// At most one leading sign, then digits only, within the signed 32-bit range.
std::optional<int32_t> parse_position(std::string_view text);

void write_usage(std::FILE* out);
std::string version_line();

}  // namespace tolvex
