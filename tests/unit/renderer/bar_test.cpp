/*
 * Tests render_bar_output, which turns a config and a device list into one JSON line for the bar,
 * along with the text, alt and tooltip carried in it. Expected lines are compared byte for byte,
 * which fixes key order, escaping and the replacement of invalid UTF-8. Devices come from
 * sample.h. named gives each device its own name so that cut lists can be told apart, and
 * plain_config's one-letter icons keep the text field readable.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "renderer/renderer.h"
#include "sample.h"
#include "util/utf8.h"

namespace tolvex {
namespace {

using testing::data_stick;
using testing::plain_config;

// Unmounted by default, so only devices marked true add the mounted class.
Device named(const std::string& name, bool mounted = false) {
  Device d = data_stick(mounted);
  d.name = name;
  return d;
}

TEST(BarOutput, EmptyList) {
  Config config = plain_config();
  // With hide_when_empty at its default, an empty list gives empty text and no tooltip key at all.
  RenderOutput out = render_bar_output(config, {});
  EXPECT_EQ(out.json_line, R"({"alt":"storage-empty","class":["storage","empty"],"text":""})");
  EXPECT_EQ(out.tooltip, "");

  config.hide_when_empty = false;
  out = render_bar_output(config, {});
  // When shown while empty, the text is the unmounted icon, while alt and class still say empty.
  EXPECT_EQ(out.json_line, R"({"alt":"storage-empty","class":["storage","empty"],"text":"U"})");
  EXPECT_EQ(out.text, "U");
  EXPECT_EQ(out.alt, "storage-empty");
}

TEST(BarOutput, OneDeviceLineByteForByte) {
  const RenderOutput out = render_bar_output(plain_config(), {data_stick(false)});
  EXPECT_EQ(out.json_line,
            "{\"alt\":\"storage-unmounted\",\"class\":[\"storage\",\"unmounted\"],\"text\":\"U\","
            "\"tooltip\":\"Removable devices\\n\xE2\x80\xA2 DATA\"}");
  EXPECT_EQ(out.tooltip, "Removable devices\n\xE2\x80\xA2 DATA");
  EXPECT_EQ(out.alt, "storage-unmounted");
  EXPECT_EQ(out.text, "U");
}

TEST(BarOutput, ClassesAndAlt) {
  Device ro = data_stick(true);
  ro.read_only = true;
  Device locked = data_stick(false);
  locked.encrypted = locked.locked = true;
  Device unlocked = data_stick(false);
  unlocked.encrypted = true;
  Device ro_unmounted = data_stick(false);
  ro_unmounted.read_only = true;
  // Classes come in a fixed order: mounted right after storage if any device is mounted, then
  // readonly and encrypted when any device has them, and unmounted last when none is mounted. An
  // encrypted device adds encrypted only while locked.
  struct Case {
    const char* what;
    std::vector<Device> devices;
    std::vector<std::string> classes;
    const char* alt;
  } cases[] = {
      {"mounted read-only and locked",
       {ro, locked},
       {"storage", "mounted", "readonly", "encrypted"},
       "storage-mounted"},
      {"unlocked container is not 'encrypted'",
       {unlocked},
       {"storage", "unmounted"},
       "storage-unmounted"},
      {"read-only unmounted",
       {ro_unmounted, locked},
       {"storage", "readonly", "encrypted", "unmounted"},
       "storage-unmounted"},
      {"plain mounted",
       {data_stick(false), data_stick(true)},
       {"storage", "mounted"},
       "storage-mounted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Parsing the line lets the class order be checked apart from the rest of the text.
    const RenderOutput out = render_bar_output(plain_config(), c.devices);
    const auto j = nlohmann::json::parse(out.json_line);
    EXPECT_EQ(j["class"].get<std::vector<std::string>>(), c.classes);
    EXPECT_EQ(out.alt, c.alt);
    EXPECT_EQ(j["alt"], c.alt);
    EXPECT_EQ(out.text, "U") << "the bar text never shows a state icon";
  }
}

TEST(BarOutput, MaxDevicesCutsTheList) {
  const std::vector<Device> five = {named("a"), named("b"), named("c", true), named("d"),
                                    named("e")};
  const std::string head = "Removable devices\n\xE2\x80\xA2 a\n\xE2\x80\xA2 b";
  const std::string all = head + "\n\xE2\x80\xA2 c\n\xE2\x80\xA2 d\n\xE2\x80\xA2 e";
  struct Case {
    int32_t max;
    std::string tooltip;
    const char* alt;
  } cases[] = {
      {2, head + "\n+3 more", "storage-unmounted"},  // the mounted one is cut away
      {4, all.substr(0, all.size() - 6) + "\n+1 more", "storage-mounted"},
      {0, all, "storage-mounted"},
      {-1, all, "storage-mounted"},
      {5, all, "storage-mounted"},
      {9, all, "storage-mounted"},
  };
  for (const auto& c : cases) {
    Config config = plain_config();
    config.max_devices = c.max;
    const RenderOutput out = render_bar_output(config, five);
    EXPECT_EQ(out.tooltip, c.tooltip) << "max " << c.max;
    EXPECT_EQ(out.alt, c.alt) << "max " << c.max;
  }
  // Keeping only a drops the mounted c, so the class list says unmounted.
  Config one = plain_config();
  one.max_devices = 1;
  const auto j = nlohmann::json::parse(render_bar_output(one, five).json_line);
  EXPECT_EQ(j["class"], nlohmann::json({"storage", "unmounted"}));
}

TEST(BarOutput, EmptyDeviceLineKeepsItsBullet) {
  // Both devices are plain and mounted, so {state} is empty and the trimmed line is blank. Each
  // device still gets its bullet and space.
  const RenderOutput out =
      render_bar_output(plain_config(" \n{state}\n"), {data_stick(), data_stick()});
  EXPECT_EQ(out.tooltip, "Removable devices\n\xE2\x80\xA2 \n\xE2\x80\xA2 ");
}

TEST(BarOutput, StringEscaping) {
  struct Case {
    const char* what;
    std::string name;
    // Only the device part changes between cases; the rest of the line is fixed.
    std::string in_json;  // the tooltip's device part as written in the line
  } cases[] = {
      {"quote, backslash, tab", "a\"b\\c\td", "a\\\"b\\\\c\\td"},
      {"named controls", "\b\r\f", "\\b\\r\\f"},
      {"other controls lowercase hex", std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"NUL", std::string("a\0b", 3), "a\\u0000b"},
      {"DEL and solidus raw", "\x7f/x", "\x7f/x"},
      {"Cyrillic raw", "\xD0\x94\xD0\xB8\xD1\x81\xD0\xBA", "\xD0\x94\xD0\xB8\xD1\x81\xD0\xBA"},
      {"private use icon raw", "\xEF\x82\xA0", "\xEF\x82\xA0"},
      {"emoji raw", "\xF0\x9F\x92\xBE", "\xF0\x9F\x92\xBE"},
      // One U+FFFD per maximal ill-formed subpart.
      {"truncated sequence", "a\xF0\x9F\x92", "a\xEF\xBF\xBD"},
      {"two stray bytes", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate encoded", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RenderOutput out = render_bar_output(plain_config(), {named(c.name)});
    const std::string expected =
        "{\"alt\":\"storage-unmounted\",\"class\":[\"storage\",\"unmounted\"],\"text\":\"U\","
        "\"tooltip\":\"Removable devices\\n\xE2\x80\xA2 " +
        c.in_json + "\"}";
    EXPECT_EQ(out.json_line, expected);
    // However bad the name was, the tooltip must come out as valid UTF-8 after replacement.
    EXPECT_TRUE(is_valid_utf8(out.tooltip));
  }

  // Icons from the config go into "text" the same way.
  Config config = plain_config();
  // A quote, a valid multi-byte sequence and a stray byte: the quote is escaped and the stray byte
  // replaced, as with names.
  config.icons.unmounted = "\"\xEF\x82\xA0\xFF";
  const auto out = render_bar_output(config, {});
  // Hidden while empty, so the icon never reaches the line.
  EXPECT_EQ(out.json_line, R"({"alt":"storage-empty","class":["storage","empty"],"text":""})");
  config.hide_when_empty = false;
  EXPECT_EQ(
      render_bar_output(config, {}).json_line,
      "{\"alt\":\"storage-empty\",\"class\":[\"storage\",\"empty\"],\"text\":\"\\\"\xEF\x82\xA0"
      "\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace tolvex
