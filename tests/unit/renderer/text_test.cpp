#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "renderer/renderer.h"

namespace tolvex {
namespace {

TEST(FormatSize, UnitsAndRounding) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1050, "1.1 KB"},  // 1.05 is a little above half as a double
      {1250, "1.2 KB"},  // exact half goes to even
      {1350, "1.4 KB"},
      {999'949, "999.9 KB"},
      {999'999, "1000.0 KB"},  // tested against 1000 before rounding
      {1'000'000, "1.0 MB"},
      {31'900'000'000, "31.9 GB"},
      {1'500'000'000'000, "1.5 TB"},
      {1'000'000'000'000'000, "1.0 PB"},
      {999'000'000'000'000'000, "999.0 PB"},
      {std::numeric_limits<uint64_t>::max(), "18446.7 PB"},  // stays in PB
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(StateTexts, StateWordAndTooltipState) {
  struct Case {
    bool encrypted, locked, mounted, read_only;
    const char* word;
    const char* tooltip;
  } cases[] = {
      {false, false, false, false, "available", ""},
      {false, false, true, false, "mounted", ""},
      {false, false, true, true, "mounted", "Read-only"},
      {true, true, false, false, "locked", "Encrypted \xC2\xB7 Locked"},
      {true, true, false, true, "locked", "Encrypted \xC2\xB7 Locked \xC2\xB7 Read-only"},
      {true, false, true, false, "mounted", "Encrypted"},
      {true, false, false, true, "available", "Encrypted \xC2\xB7 Read-only"},
      // `locked` means nothing without `encrypted`.
      {false, true, false, false, "available", ""},
  };
  for (const auto& c : cases) {
    Device d;
    d.encrypted = c.encrypted;
    d.locked = c.locked;
    d.mounted = c.mounted;
    d.read_only = c.read_only;
    EXPECT_EQ(state_word(d), c.word) << c.encrypted << c.locked << c.mounted << c.read_only;
    EXPECT_EQ(tooltip_state_text(d), c.tooltip)
        << c.encrypted << c.locked << c.mounted << c.read_only;
  }
}

TEST(ReplacePlaceholder, ReplacesEveryOccurrenceOnce) {
  struct Case {
    const char* text;
    const char* placeholder;
    const char* value;
    const char* expected;
  } cases[] = {
      {"{a}-{a}", "{a}", "x", "x-x"},
      {"{a}", "{a}", "<{a}>", "<{a}>"},  // an inserted value is not scanned again
      {"{a}{a}", "{a}", "{a}{a}", "{a}{a}{a}{a}"},
      {"x{a}y{a}", "{a}", "", "xy"},
      {"{A} {b}", "{a}", "x", "{A} {b}"},
      {"{{a}}", "{a}", "b", "{b}"},
      {"", "{a}", "x", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    replace_placeholder(text, c.placeholder, c.value);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.value;
  }
}

}  // namespace
}  // namespace tolvex
