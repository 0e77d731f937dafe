/*
 * Tests format_tooltip_line, which fills a device into the tooltip template. Each template line is
 * trimmed of space, tab, CR and LF, lines left empty are dropped, and the rest are joined with
 * kDot. Placeholders are replaced one after another, so a value can bring in a placeholder handled
 * later but is not rescanned for its own. Device texts are escaped for markup, while the template
 * and the icons stay as written.
 */
#include "renderer/tooltip.h"

#include <gtest/gtest.h>

#include "sample.h"

namespace tolvex {
namespace {

using testing::data_stick;
using testing::plain_config;

// Joins the non-empty template lines.
constexpr const char* kDot = " \xC2\xB7 ";

TEST(TooltipLine, DefaultTemplate) {
  // With the default template, a plain mounted device has no state part, and an unmounted one has
  // no mount part and shows 0 B used and free.
  const Config config;  // the shipped template
  EXPECT_EQ(format_tooltip_line(config, data_stick(true)),
            std::string("DATA") + kDot + "ext4" + kDot + "31.9 GB" + kDot + "1.0 GB used" + kDot +
                "30.9 GB free" + kDot + "/run/media/u/DATA");
  EXPECT_EQ(format_tooltip_line(config, data_stick(false)), std::string("DATA") + kDot + "ext4" +
                                                                kDot + "31.9 GB" + kDot +
                                                                "0 B used" + kDot + "0 B free");
  Device locked = data_stick(false);
  locked.encrypted = locked.locked = true;
  locked.fs_type = "crypto_LUKS";
  EXPECT_EQ(format_tooltip_line(config, locked),
            std::string("DATA") + kDot + "Encrypted \xC2\xB7 Locked" + kDot + "crypto_LUKS" + kDot +
                "31.9 GB" + kDot + "0 B used" + kDot + "0 B free");
}

TEST(TooltipLine, TemplatesAndPlaceholders) {
  Device bare = data_stick(true);
  bare.fs_type.clear();
  Device named_mount = data_stick(true);
  named_mount.name = "{mount}";
  Device mount_named = data_stick(true);
  mount_named.mount_point = "/m/{mount}";
  // In the first case {state} is empty for a plain mounted device, so the trailing space is
  // trimmed. In the middle-dot case the empty {fs} leaves a leading space that is trimmed the same
  // way.
  struct Case {
    const char* what;
    std::string format;
    Device device;
    std::string expected;
  } cases[] = {
      {"one line", "{icon} {name} {block} {vendor}/{model} {state}", data_stick(true),
       "M DATA /dev/sdb1 Kingston/DataTraveler"},
      {"blank lines vanish", "  \n\t{state}\r\n {name} \n\n{fs}", data_stick(true),
       std::string("DATA") + kDot + "ext4"},
      {"all lines blank", "{state}\n \n{mount}", data_stick(false), ""},
      {"empty template", "", data_stick(true), ""},
      {"middle dot inside a line stays", "{fs} \xC2\xB7 {capacity}", bare, "\xC2\xB7 31.9 GB"},
      {"unknown braces stay", "{name} {Name} {size} {", data_stick(true), "DATA {Name} {size} {"},
      {"value brings a later placeholder", "{name}", named_mount, "/run/media/u/DATA"},
      {"value holding its own placeholder", "{mount}", mount_named, "/m/{mount}"},
      {"only space, tab, CR and LF trimmed", "\v{name}\f", data_stick(true), "\vDATA\f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(format_tooltip_line(plain_config(c.format), c.device), c.expected);
  }
}

TEST(TooltipLine, IconFollowsState) {
  // A locked encrypted device shows E ahead of read-only R, read-only beats mounted M, and the
  // rest show U.
  struct Case {
    bool encrypted, locked, read_only, mounted;
    const char* icon;
  } cases[] = {
      {true, true, true, true, "E"},     {true, false, true, true, "R"},
      {false, false, true, false, "R"},  {true, false, false, true, "M"},
      {false, false, false, false, "U"},
  };
  for (const auto& c : cases) {
    Device d = data_stick(c.mounted);
    d.encrypted = c.encrypted;
    d.locked = c.locked;
    d.read_only = c.read_only;
    EXPECT_EQ(format_tooltip_line(plain_config("{icon}"), d), c.icon)
        << c.encrypted << c.locked << c.read_only << c.mounted;
  }
}

// Waybar parses the tooltip as Pango markup; a raw "&" or "<" blanks it.
TEST(TooltipLine, DeviceTextsAreEscapedForMarkup) {
  Device d = data_stick(true);
  d.name = "Backup & Photos";
  d.vendor = "A<B>";
  d.model = "\"Quoted\" 'model'";
  d.fs_type = "fs&";
  d.block_device = "/dev/<sdb1>";
  d.mount_point = "/run/media/u/R&D <old>";
  // The template's own markup and &amp; stay as written; only substituted device fields are
  // escaped, and quotes pass through unchanged.
  Config config = plain_config("<b>{name}</b> {vendor} {model} {fs} {block} {mount} &amp;");
  config.icons.mounted = "<span>&#xf0a0;</span>";
  EXPECT_EQ(format_tooltip_line(config, d),
            "<b>Backup &amp; Photos</b> A&lt;B&gt; \"Quoted\" 'model' fs&amp; /dev/&lt;sdb1&gt; "
            "/run/media/u/R&amp;D &lt;old&gt; &amp;");
  // The device is mounted and neither locked nor read-only, so {state} is empty and is trimmed
  // away with its space.
  config.tooltip_format = "{icon} {state}";
  EXPECT_EQ(format_tooltip_line(config, d), "<span>&#xf0a0;</span>")
      << "icons come from the config and stay as written";

  // A name that expands to the mount point escapes it once, not twice.
  d.name = "{mount} & co";
  EXPECT_EQ(format_tooltip_line(plain_config("{name}"), d),
            "/run/media/u/R&amp;D &lt;old&gt; &amp; co");
  d.name = "&amp;";
  // An entity already present in a name is treated as data, so its ampersand is escaped again.
  EXPECT_EQ(format_tooltip_line(plain_config("{name}"), d), "&amp;amp;");
}

}  // namespace
}  // namespace tolvex
