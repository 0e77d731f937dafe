/*
 * Tests configuration loading: the defaults, applying one JSON text onto a Config, how invalid
 * text is reported, and the user directory and candidate file lists derived from the environment.
 * It also tests reading and layering real files in a temporary directory. Each text is applied key
 * by key over the current values, so a key of the wrong type or an unknown key leaves the earlier
 * value, and invalid text changes nothing. Environment variables are set per case with ScopedEnv.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_text.h"
#include "config/paths.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;

// One line per field, so a mismatch shows which field differs.
std::string describe(const Config& c) {
  std::string out;
  auto add = [&](const char* key, const std::string& value) {
    out += std::string(key) + "=" + value + "\n";
  };
  add("sort", c.sort);
  add("tooltip_format", c.tooltip_format);
  add("file_manager_command", c.file_manager_command);
  add("unlock_command", c.unlock_command);
  add("mode", c.mode);
  add("menu", c.menu);
  add("menu_flags", c.menu_flags);
  add("icons.mounted", c.icons.mounted);
  add("icons.unmounted", c.icons.unmounted);
  add("icons.encrypted", c.icons.encrypted);
  add("icons.read_only", c.icons.read_only);
  // Numbers and booleans are turned into text so that every field compares as a string.
  add("max_devices", std::to_string(c.max_devices));
  add("hide_when_empty", c.hide_when_empty ? "true" : "false");
  add("show_hidden", c.show_hidden ? "true" : "false");
  return out;
}

void expect_same(const Config& actual, const Config& expected, const std::string& name) {
  // Comparing the text forms makes a failure print every field of both records.
  EXPECT_EQ(describe(actual), describe(expected)) << name;
}

TEST(ConfigDefaults, MatchTheDocumentedValues) {
  Config c;
  // Only the tooltip format's length is pinned here, not its text.
  EXPECT_EQ(c.tooltip_format.size(), 68u);
  EXPECT_EQ(c.sort, "mount_time");
  EXPECT_EQ(c.menu_flags, "-dmenu -i -p Storage");
  EXPECT_EQ(c.icons.mounted, "\xEF\x82\xA0");
  EXPECT_EQ(c.icons.read_only, "\xEF\x80\xA3");
  EXPECT_EQ(c.max_devices, 0);
  EXPECT_TRUE(c.hide_when_empty);
  EXPECT_FALSE(c.show_hidden);
}

struct ApplyCase {
  const char* name;
  std::string text;
  std::function<void(Config&)> expect;  // edits the defaults into the expected record
};

TEST(ApplyConfigText, KeysAndTypes) {
  // Every case must apply without error. Booleans need JSON booleans, and null counts as absent.
  // An integer within signed 64 bits is cut to its low 32 bits read as signed: 4294967297 is 2^32
  // + 1 and gives 1, 2^63 - 1 gives -1, and -2^63 gives 0. Larger values, fractions and exponents
  // are ignored. open_command sets file_manager_command only when that key is absent or not a
  // string, and each icon key is taken on its own.
  const ApplyCase cases[] = {
      {"empty object", "{}", [](Config&) {}},
      {"every key",
       R"({"hide_when_empty": false, "show_hidden": true, "max_devices": 4, "sort": "size",
           "tooltip_format": "{name}", "file_manager_command": "nautilus",
           "unlock_command": "foot", "mode": "gui", "menu": "wofi", "menu_flags": "",
           "icons": {"mounted": "M", "unmounted": "U", "encrypted": "E", "read_only": "R"}})",
       [](Config& c) {
         c.hide_when_empty = false;
         c.show_hidden = true;
         c.max_devices = 4;
         c.sort = "size";
         c.tooltip_format = "{name}";
         c.file_manager_command = "nautilus";
         c.unlock_command = "foot";
         c.mode = "gui";
         c.menu = "wofi";
         c.menu_flags = "";
         c.icons = {"M", "U", "E", "R"};
       }},
      {"line comment after a value", "{\"max_devices\": 3 // three\n}",
       [](Config& c) { c.max_devices = 3; }},
      {"comment markers inside strings", R"({"menu_flags": "-a // b /* c */"})",
       [](Config& c) { c.menu_flags = "-a // b /* c */"; }},
      {"escaped quote before slashes", R"({"menu": "x\" // y"})",
       [](Config& c) { c.menu = "x\" // y"; }},
      {"string where a boolean belongs", R"({"hide_when_empty": "false"})", [](Config&) {}},
      {"null is no value", R"({"max_devices": null, "sort": null})", [](Config&) {}},
      {"max_devices keeps the low 32 bits", R"({"max_devices": 4294967297})",
       [](Config& c) { c.max_devices = 1; }},
      {"max_devices low bits read as signed", R"({"max_devices": 4294967295})",
       [](Config& c) { c.max_devices = -1; }},
      {"max_devices negative", R"({"max_devices": -3})", [](Config& c) { c.max_devices = -3; }},
      {"max_devices at the signed 64-bit top", R"({"max_devices": 9223372036854775807})",
       [](Config& c) { c.max_devices = -1; }},
      {"max_devices at the signed 64-bit bottom", R"({"max_devices": -9223372036854775808})",
       [](Config& c) { c.max_devices = 0; }},
      {"max_devices above signed 64 bits", R"({"max_devices": 9223372036854775808})",
       [](Config&) {}},
      {"max_devices 2^64 - 1", R"({"max_devices": 18446744073709551615})", [](Config&) {}},
      {"max_devices fraction", R"({"max_devices": 2.5})", [](Config&) {}},
      {"max_devices exponent", R"({"max_devices": 1e1})", [](Config&) {}},
      {"max_devices minus zero", R"({"max_devices": -0})", [](Config& c) { c.max_devices = 0; }},
      {"open_command alone", R"({"open_command": "thunar"})",
       [](Config& c) { c.file_manager_command = "thunar"; }},
      {"file_manager_command beats open_command",
       R"({"file_manager_command": "nautilus", "open_command": "thunar"})",
       [](Config& c) { c.file_manager_command = "nautilus"; }},
      {"mistyped file_manager_command leaves open_command",
       R"({"file_manager_command": 1, "open_command": "thunar"})",
       [](Config& c) { c.file_manager_command = "thunar"; }},
      {"icons with one key", R"({"icons": {"mounted": "M", "read_only": 5}})",
       [](Config& c) { c.icons.mounted = "M"; }},
      {"icons as a string", R"({"icons": "M"})", [](Config&) {}},
      {"last duplicate wins", R"({"sort": "name", "sort": "size"})",
       [](Config& c) { c.sort = "size"; }},
      {"unknown keys", R"({"colour": "red", "icons": {"other": "x"}})", [](Config&) {}},
      {"array value", R"([{"sort": "name"}])", [](Config&) {}},
      {"string value", R"("sort")", [](Config&) {}},
      {"null value", "null", [](Config&) {}},
  };
  // The expected record is the defaults edited by the case's lambda.
  for (const auto& c : cases) {
    Config expected;
    c.expect(expected);
    Config actual;
    auto error = apply_config_text(actual, c.text);
    // *error is streamed only when the expectation fails, which happens only when an error exists.
    EXPECT_FALSE(error.has_value()) << c.name << ": " << *error;
    expect_same(actual, expected, c.name);
  }
}

TEST(ApplyConfigText, LaterTextsOverrideKeyByKey) {
  Config c;
  // The wrong-typed menu in the second text keeps the first text's wofi, and the third text,
  // naming neither key, keeps both.
  ASSERT_FALSE(apply_config_text(c, R"({"sort": "size", "menu": "wofi"})"));
  ASSERT_FALSE(apply_config_text(c, R"({"sort": "name", "menu": 7})"));
  ASSERT_FALSE(apply_config_text(c, R"({"open_command": "thunar"})"));
  EXPECT_EQ(c.sort, "name");
  EXPECT_EQ(c.menu, "wofi");
  EXPECT_EQ(c.file_manager_command, "thunar");
}

struct InvalidCase {
  const char* name;
  std::string text;
  const char* ending;
};

// Errors end with a line and column counted in the comment-stripped text, and the config stays at
// its defaults. The unclosed comment leaves the text ending at column 18. The 127th bracket, at
// column 149, nests too deep. A byte-order mark fails at column 1 even after a comment.
TEST(ApplyConfigText, InvalidTextsApplyNothing) {
  const InvalidCase cases[] = {
      {"empty", "", " at line 1 column 1"},
      {"only comments", "// nothing\n/* here */", " at line 2 column 1"},
      {"open block comment", "{\"sort\": \"name\", /* to the end\n}", " at line 1 column 18"},
      {"trailing characters", "{\"sort\": \"name\"} {}", " at line 1 column 18"},
      // Lines count in the text without comments: the comment's two line
      // feeds are gone.
      {"lines after a removed comment", "/*\n\n*/{\n\"sort\": name}", " at line 2 column 10"},
      {"too deep",
       "{\"sort\": \"name\", \"x\": " + std::string(127, '[') + std::string(127, ']') + "}",
       " at line 1 column 149"},
      // The library would skip the mark and read the object behind it.
      {"byte-order mark", "\xEF\xBB\xBF{\"sort\": \"name\"}", " at line 1 column 1"},
      {"byte-order mark after a comment", "/* x */\xEF\xBB\xBF{\"sort\": \"name\"}",
       " at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Config actual;
    auto error = apply_config_text(actual, c.text);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_TRUE(error->ends_with(c.ending)) << c.name << ": " << *error;
    // A text that failed must leave every field at its default, including fields it named before
    // the error.
    expect_same(actual, Config{}, c.name);
  }
}

using testing::ScopedEnv;

struct EnvCase {
  const char* name;
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::optional<std::string> dir;
};

// XDG_CONFIG_HOME is used when set and non-empty, otherwise HOME with .config appended. Values are
// joined with a slash without normalising, and relative ones are kept. An empty HOME counts as
// missing, and ill-formed UTF-8 is repaired.
TEST(UserConfigDir, FromTheEnvironment) {
  const EnvCase cases[] = {
      {"xdg wins", "/x", "/h", "/x/tolvex-storage"},
      {"empty xdg falls back to home", "", "/h", "/h/.config/tolvex-storage"},
      {"unset xdg", std::nullopt, "/h", "/h/.config/tolvex-storage"},
      {"trailing slash stays", std::nullopt, "/h/", "/h//.config/tolvex-storage"},
      {"relative value used as is", "rel", std::nullopt, "rel/tolvex-storage"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"both empty", "", "", std::nullopt},
      {"ill-formed UTF-8 repaired", "/x\xFFy", std::nullopt, "/x\xEF\xBF\xBDy/tolvex-storage"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(user_config_dir(), c.dir) << c.name;
  }
}

struct ThemeCase {
  const char* name;
  std::optional<std::string> home;
  std::string config_path;
  std::vector<std::string> paths;
};

TEST(ListThemePaths, Candidates) {
  const std::string sys = "/etc/tolvex-storage/theme.css";
  const std::string user = "/h/.config/tolvex-storage/theme.css";
  // The system theme always comes first, then the user one when a user directory exists. theme.css
  // is added beside the config file only when its path has a directory part. A trailing slash is
  // not a component, so "/a/b/" gives "/a/theme.css", and repeated separators collapse. "/c.json"
  // keeps the root as "//theme.css", while "/" or a bare file name adds nothing.
  const ThemeCase cases[] = {
      {"no config path", "/h", "", {sys, user}},
      {"no user dir", std::nullopt, "", {sys}},
      {"bare file name", "/h", "my.json", {sys, user}},
      {"bare file name, no user dir", std::nullopt, "my.json", {sys}},
      {"absolute", "/h", "/a/b/c.json", {sys, user, "/a/b/theme.css"}},
      {"relative with a directory", "/h", "conf/c.json", {sys, user, "conf/theme.css"}},
      {"dot directory", "/h", "./c.json", {sys, user, "./theme.css"}},
      {"file under the root", "/h", "/c.json", {sys, user, "//theme.css"}},
      {"trailing slash is no component", "/h", "/a/b/", {sys, user, "/a/theme.css"}},
      {"repeated separators", "/h", "/a//c.json", {sys, user, "/a/theme.css"}},
      {"root itself", "/h", "/", {sys, user}},
  };
  for (const auto& c : cases) {
    // XDG_CONFIG_HOME is unset, so the user theme path always comes from HOME.
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(list_theme_paths(c.config_path), c.paths) << c.name;
  }
}

TEST(ConfigCandidates, SystemUserThenGivenPath) {
  ScopedEnv home("HOME", "/h");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    // An empty XDG_CONFIG_HOME falls back to HOME, and the list runs from the system file to the
    // user file.
    EXPECT_EQ(config_candidates(""),
              (std::vector<std::string>{"/etc/tolvex-storage/config.json",
                                        "/h/.config/tolvex-storage/config.json"}));
  }
  ScopedEnv xdg("XDG_CONFIG_HOME", "/x");
  // The given path is appended even when it repeats the system file, so that file appears twice.
  EXPECT_EQ(
      config_candidates("/etc/tolvex-storage/config.json"),
      (std::vector<std::string>{"/etc/tolvex-storage/config.json", "/x/tolvex-storage/config.json",
                                "/etc/tolvex-storage/config.json"}));
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  // With neither variable set there is no user entry, and a relative given path stays relative.
  EXPECT_EQ(config_candidates("rel.json"),
            (std::vector<std::string>{"/etc/tolvex-storage/config.json", "rel.json"}));
}

class ConfigFiles : public testing::TempDirTest {
 protected:
  // Writes the bytes unchanged in binary mode under the temporary directory, creating parent
  // directories, and returns the full path.
  std::string write(const std::string& name, std::string_view text) {
    std::string path = at(name);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Runs `fn` and returns what it wrote on standard error.
  static std::string stderr_of(const std::function<void()>& fn) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(ConfigFiles, LayersInOrderAndSkipsUnusableFilesSilently) {
  std::string first = write("system.json", R"({"sort": "size", "menu": "wofi"})");
  std::string second = write("user.json", "{\"sort\": \"name\"} // mine\n");
  std::string latin1 = write("latin1.json", "{\"menu\": \"caf\xE9\"}");
  // The explicit length of 16 keeps the NUL byte in the string, which would otherwise end at it.
  std::string nul = write("nul.json", std::string("{\"menu\": \"a\0b\"}", 16));
  std::string array = write("array.json", R"(["menu", "x"])");
  Config c;
  std::string err = stderr_of([&] {
    // Files are applied in order, and the missing file, the directory, the ill-formed UTF-8 file
    // and the array file are passed over without a message. The later user file's sort wins over
    // the first file's.
    apply_config_files(c, {first, at("missing.json"), dir_.string(), latin1, second, array});
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(c.sort, "name");
  EXPECT_EQ(c.menu, "wofi");

  // A NUL byte is valid UTF-8 but no JSON outside a string escape, and does
  // not end the text early either.
  std::string tail = write("nul-tail.json", std::string("{\"max_devices\": 1}\0 x {{{", 26));
  err = stderr_of([&] { apply_config_files(c, {nul, tail}); });
  // Each rejected file yields one line naming its path and the parser's message with a position.
  // The second file fails at column 19, where the NUL follows the closing brace.
  EXPECT_EQ(err, "tolvex-storage: ignoring invalid config " + nul + ": " +
                     "syntax error while parsing value - invalid string: control character "
                     "U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>' at line 1 "
                     "column 12\n" +
                     "tolvex-storage: ignoring invalid config " + tail +
                     ": unexpected NUL byte at line 1 column 19\n");
  // Neither rejected file changes anything: menu stays from the first call and max_devices stays
  // at its default.
  EXPECT_EQ(c.menu, "wofi");
  EXPECT_EQ(c.max_devices, 0);
}

TEST_F(ConfigFiles, InvalidFilesReportedOncePerMentionInOrder) {
  std::string empty = write("empty.json", "");
  std::string broken = write("broken.json", "{\"sort\": \"name\",\n}");
  std::string good = write("good.json", R"({"mode": "gui"})");
  Config c;
  std::string err = stderr_of([&] { apply_config_files(c, {empty, good, broken, empty}); });
  std::vector<std::string> lines;
  // Splits the captured text into lines, requiring each line to end with a line feed.
  for (size_t start = 0; start < err.size();) {
    size_t end = err.find('\n', start);
    ASSERT_NE(end, std::string::npos) << err;
    lines.push_back(err.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << err;
  const std::string prefix = "tolvex-storage: ignoring invalid config ";
  EXPECT_TRUE(lines[0].starts_with(prefix + empty + ": ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" at line 1 column 1")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(prefix + broken + ": ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" at line 2 column 1")) << lines[1];
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(c.mode, "gui");
  // Invalid files apply nothing, so only good.json's mode takes effect and sort keeps its default.
  EXPECT_EQ(c.sort, "mount_time");
}

// `text` padded with blanks to `size` bytes.
std::string padded(std::string text, size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST_F(ConfigFiles, FilesUpToTheLimitAreReadLongerOnesAreUnreadable) {
  // Both files are padded with blanks and stay valid JSON, so only the size decides: exactly
  // kMaxConfigBytes is read, and one byte more is refused.
  std::string at_limit = write("at-limit.json", padded(R"({"menu": "wofi"})", kMaxConfigBytes));
  std::string over = write("over.json", padded(R"({"sort": "size"})", kMaxConfigBytes + 1));
  EXPECT_EQ(read_config_file(at_limit).value_or("").size(), kMaxConfigBytes);
  EXPECT_FALSE(read_config_file(over));
  EXPECT_FALSE(read_config_file("/dev/zero"));  // never ends

  Config c;
  // Unreadable files are skipped silently, unlike invalid ones, and /dev/zero does not hold up the
  // load.
  std::string err = stderr_of([&] { apply_config_files(c, {over, at_limit, "/dev/zero"}); });
  EXPECT_EQ(err, "");
  EXPECT_EQ(c.menu, "wofi");
  EXPECT_EQ(c.sort, "mount_time");
}

TEST_F(ConfigFiles, PipesAndFifos) {
  // A FIFO that nobody writes holds no text; the open does not wait for a writer.
  std::string fifo = at("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_config_file(fifo), "");
  Config c;
  std::string err = stderr_of([&] { apply_config_files(c, {fifo}); });
  EXPECT_TRUE(err.starts_with("tolvex-storage: ignoring invalid config " + fifo + ": ")) << err;
  EXPECT_TRUE(err.ends_with(" at line 1 column 1\n")) << err;

  // A pipe whose writer is late, as with --config <(...): its text is waited for.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The writer waits 50 ms, so the read starts on an empty pipe and only sees the text if it waits
  // for it and for the end of file.
  std::thread writer([w = ends[1]] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)!::write(w, R"({"mode": "gui"})", 15);
    ::close(w);
  });
  // Opening /dev/fd/N reaches the pipe's read end by path, the way a shell process substitution
  // hands it over.
  auto text = read_config_file("/dev/fd/" + std::to_string(ends[0]));
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(text, R"({"mode": "gui"})");
}

TEST_F(ConfigFiles, LoadConfigReadsTheUserFileThenTheGivenOne) {
  // The system file is outside the test's control; only keys it is unlikely
  // to set are checked.
  write("xdg/tolvex-storage/config.json",
        R"({"menu_flags": "from-user", "unlock_command": "from-user"})");
  std::string given = write("given.json", R"({"unlock_command": "from-given"})");
  // Pointing XDG_CONFIG_HOME at the temporary directory makes the file written above the user
  // config.
  ScopedEnv xdg("XDG_CONFIG_HOME", at("xdg"));
  // The user file sets menu_flags and unlock_command, and the given file then overrides only
  // unlock_command.
  Config c = load_config(given);
  EXPECT_EQ(c.menu_flags, "from-user");
  EXPECT_EQ(c.unlock_command, "from-given");
}

}  // namespace
}  // namespace tolvex
