/*
 * Tests the text helpers behind the bar and tooltip: format_size's units and rounding, a device's
 * state word and tooltip state, and replace_placeholder. The locale test builds a German locale
 * into a scratch directory with localedef and points LOCPATH there. It then checks that
 * format_size still writes a decimal point. If localedef fails, that test is skipped.
 */
#include "renderer/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "renderer/tooltip.h"
#include "support/temp_dir.h"

namespace tolvex {
namespace {

TEST(FormatSize, UnitsAndRounding) {
  // Units step by 1000 up to PB with one decimal, and whole bytes below 1000. For 999,999 the
  // ratio 999.999 is below 1000, so KB is kept and rounding then gives 1000.0.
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

// The popup runs under the session's locale (GTK sets it); a decimal comma
// there would make its sizes differ from the bar's.
TEST(FormatSize, SameTextUnderALocaleWithADecimalComma) {
  testing::ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string dir = scratch.path().string();
  const std::string build = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE here";
  ::setenv("LOCPATH", dir.c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  // Shows the locale took effect: under it, printf itself writes a comma.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  const std::string under_locale = probe;
  const std::string sizes[] = {format_size(1250), format_size(31'900'000'000),
                               format_size(std::numeric_limits<uint64_t>::max())};
  // The locale is reset before any assertion, so a failed check cannot leave it set for later
  // tests.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  ASSERT_EQ(under_locale, "1,5") << "the locale did not take effect";
  EXPECT_EQ(sizes[0], "1.2 KB");
  EXPECT_EQ(sizes[1], "31.9 GB");
  EXPECT_EQ(sizes[2], "18446.7 PB");
}

TEST(StateTexts, StateWordAndTooltipState) {
  // The word is locked for any locked device, otherwise mounted or available. The tooltip state
  // joins Encrypted, Locked and Read-only with a separator and never mentions mounting.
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
