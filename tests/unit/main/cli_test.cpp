/*
 * Tests the command-line front end. parse_position reads pixel numbers. parse_command_line returns
 * one of CliOptions, ShowHelp, ShowVersion or UsageError. write_usage and version_line give the
 * help and version text.
 */
#include "main/cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tolvex {
namespace {

using Args = std::vector<std::string>;

// Accepts at most one sign followed by decimal digits within int32. Spaces, units, hex and
// exponents are refused.
TEST(ParsePosition, AcceptsOnlyOneSignAndDigitsInRange) {
  struct Case {
    const char* text;
    std::optional<int32_t> want;
  };
  const Case cases[] = {
      {"7", 7},
      {"+7", 7},
      {"-0", 0},
      {"-12", -12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"12px", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_position(c.text), c.want) << '"' << c.text << '"';
}

TEST(ParseCommandLine, DefaultsToWatchAndKeepsTwoPositionals) {
  // With no words the command is "watch" and no device is given.
  auto empty = std::get<CliOptions>(parse_command_line({}));
  EXPECT_EQ(empty.command, "watch");
  EXPECT_EQ(empty.device_spec, "");

  // The first word is the command and the second the device. Every non-option word is kept in
  // order, and here "-x" and "--foo=1" are kept as words too.
  auto o =
      std::get<CliOptions>(parse_command_line({"mount", "/dev/sdb1", "extra", "-x", "--foo=1"}));
  EXPECT_EQ(o.command, "mount");
  EXPECT_EQ(o.device_spec, "/dev/sdb1");
  EXPECT_EQ(o.positionals, (Args{"mount", "/dev/sdb1", "extra", "-x", "--foo=1"}));

  // An empty first word is a command word of its own, not a fallback to watch.
  EXPECT_EQ(std::get<CliOptions>(parse_command_line({""})).command, "");
}

// The first -h or -v decides. Because "--help" comes first, the "--config" missing its path is
// never reported.
TEST(ParseCommandLine, FirstHelpOrVersionDecides) {
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_command_line({"bogus", "-h"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_command_line({"-v", "-h"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_command_line({"--help", "--config"})));
  // A value-taking option swallows the next word, whatever it is.
  auto o = std::get<CliOptions>(parse_command_line({"--config", "-h", "list"}));
  EXPECT_EQ(o.config_path, "-h");
  EXPECT_EQ(o.command, "list");
}

TEST(ParseCommandLine, MissingValuesAreUsageErrors) {
  struct Case {
    Args args;
    const char* message;
  };
  // The message names the option that lacks a value, including unrecognised "--" options such as
  // "--x".
  const Case cases[] = {
      {{"--config"}, "--config requires a path"},
      {{"list", "--x"}, "--x requires a value"},
      {{"--x", "5", "--y"}, "--y requires a value"},
  };
  for (const auto& c : cases) {
    auto outcome = parse_command_line(c.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(outcome));
    EXPECT_EQ(std::get<UsageError>(outcome).message, c.message);
  }
}

// A later option replaces an earlier one. The last "--x bad" fails to parse, so x ends up empty
// rather than 10, and it is not a usage error.
TEST(ParseCommandLine, LastOptionWins) {
  auto o = std::get<CliOptions>(parse_command_line(
      {"--x", "10", "--y", "+20", "--config", "a", "--config", "b", "--x", "bad"}));
  EXPECT_EQ(o.x, std::nullopt);
  EXPECT_EQ(o.y, 20);
  EXPECT_EQ(o.config_path, "b");
  EXPECT_EQ(o.command, "watch");
  // An empty --config value counts as not given.
  EXPECT_EQ(std::get<CliOptions>(parse_command_line({"--config", ""})).config_path, "");
}

TEST(Usage, IsTwentyEightLinesByteForByte) {
  char* buffer = nullptr;
  size_t size = 0;
  // open_memstream writes into a buffer that grows as needed. buffer and size are valid after
  // fclose, and the buffer must be freed.
  FILE* out = open_memstream(&buffer, &size);
  write_usage(out);
  std::fclose(out);
  std::string text(buffer, size);
  free(buffer);
  // The help text has exactly 28 newlines. Its opening lines, the --x line and the closing lines
  // are compared byte for byte.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);
  EXPECT_TRUE(text.starts_with(
      "tolvex-storage 0.1.4 - removable storage module for waybar (UDisks2)\n\nUsage: "
      "tolvex-storage [options] <command> [device]\n\nCommands:\n"
      "  watch        emit a JSON line for waybar whenever devices change (default)\n"));
  EXPECT_NE(text.find("\n  --x <px>        pin the menu X to a position (gui mode)\n"),
            std::string::npos);
  EXPECT_TRUE(
      text.ends_with("  -h, --help       show this help\n"
                     "  -v, --version    print the version\n"));
  EXPECT_EQ(version_line(), "tolvex-storage 0.1.4\n");
}

}  // namespace
}  // namespace tolvex
