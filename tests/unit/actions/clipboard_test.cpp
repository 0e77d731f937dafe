/*
 * Tests the clipboard action. It covers choosing wl-copy, xclip or xsel from the session variables
 * and the installed tools, searching PATH, and running a fake wl-copy from a temporary directory
 * to check how text is passed, how failures are reported and how a stuck tool is stopped. The
 * choice is tested with injected lookup functions. The process tests put the fake tool first on
 * PATH and set WAYLAND_DISPLAY so that Clipboard::open picks it.
 */
#include "actions/clipboard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;

TEST(ClipboardChoice, PicksTheToolOfTheRunningDesktop) {
  using Argv = std::vector<std::string>;
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::set<std::string> installed;
    std::expected<Argv, std::string> expected;
  };
  const std::set<std::string> everything = {"wl-copy", "xclip", "xsel"};
  // wl-copy is chosen whenever WAYLAND_DISPLAY is set and wl-copy is present. The X11 tools are
  // used with DISPLAY alone, or when wl-copy is absent but DISPLAY is set, and xclip comes before
  // xsel.
  const std::vector<Case> cases = {
      {"wayland", {{"WAYLAND_DISPLAY", "wayland-1"}}, everything, Argv{"/bin/wl-copy"}},
      {"wayland beside xwayland",
       {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}},
       everything,
       Argv{"/bin/wl-copy"}},
      {"x11 prefers xclip",
       {{"DISPLAY", ":1"}},
       everything,
       Argv{"/bin/xclip", "-selection", "clipboard"}},
      {"x11 with xsel only",
       {{"DISPLAY", ":1"}},
       {"xsel", "wl-copy"},
       Argv{"/bin/xsel", "--clipboard", "--input"}},
      {"xwayland without wl-copy",
       {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}},
       {"xclip"},
       Argv{"/bin/xclip", "-selection", "clipboard"}},
      {"empty values count as unset",
       {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}},
       everything,
       std::unexpected("no graphical session (WAYLAND_DISPLAY and DISPLAY are unset)")},
      {"no session",
       {},
       everything,
       std::unexpected("no graphical session (WAYLAND_DISPLAY and DISPLAY are unset)")},
      {"wayland without wl-copy",
       {{"WAYLAND_DISPLAY", "w"}},
       {"xclip", "xsel"},
       std::unexpected("wl-copy is not installed")},
      {"x11 without tools",
       {{"DISPLAY", ":0"}},
       {"wl-copy"},
       std::unexpected("neither xclip nor xsel is installed")},
      {"both without tools",
       {{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}},
       {},
       std::unexpected("none of wl-copy, xclip and xsel is installed")},
  };
  for (const Case& c : cases) {
    // Stands in for getenv: a variable that is not in the case's map reads as unset.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    // Stands in for the PATH search: an installed tool is reported under /bin.
    auto finder = [&](std::string_view name) -> std::optional<std::string> {
      if (!c.installed.contains(std::string(name))) return std::nullopt;
      return "/bin/" + std::string(name);
    };
    EXPECT_EQ(choose_clipboard_command(lookup, finder), c.expected) << c.what;
  }
}

class ToolDir : public testing::TempDirTest {
 protected:
  // Writes a shell script, creating its directory. A non-executable script gets mode 0644, so the
  // PATH search has to pass it over.
  void write_tool(const fs::path& path, const std::string& body, bool executable = true) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), executable ? 0755 : 0644);
  }
};

TEST_F(ToolDir, FindOnPathTakesTheFirstExecutableFile) {
  write_tool(dir_ / "a" / "tool", "", false);   // not executable
  fs::create_directories(dir_ / "b" / "tool");  // a directory
  write_tool(dir_ / "c" / "tool", "");
  write_tool(dir_ / "d" / "tool", "");
  // The search order is a, b, c, d. Directory a holds a non-executable file and b holds a
  // directory, so c's tool is the first usable match and d's is never reached.
  std::string path = (dir_ / "a").string() + ":" + (dir_ / "b").string() + ":" +
                     (dir_ / "c").string() + ":" + (dir_ / "d").string();
  EXPECT_EQ(find_on_path("tool", path), (dir_ / "c" / "tool").string());
  EXPECT_EQ(find_on_path("missing", path), std::nullopt);
  EXPECT_EQ(find_on_path("", path), std::nullopt);
}

// A fake wl-copy on PATH stands in for the desktop's tool.
class FakeWlCopy : public ToolDir {
 protected:
  // Saves PATH and WAYLAND_DISPLAY before overriding them so that TearDown can restore them,
  // unsetting WAYLAND_DISPLAY if it was unset before.
  void SetUp() override {
    ToolDir::SetUp();
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    saved_wayland_ = wayland ? std::optional<std::string>(wayland) : std::nullopt;
    ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    if (saved_wayland_)
      ::setenv("WAYLAND_DISPLAY", saved_wayland_->c_str(), 1);
    else
      ::unsetenv("WAYLAND_DISPLAY");
    ToolDir::TearDown();
  }

  std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string saved_path_;
  std::optional<std::string> saved_wayland_;
};

TEST_F(FakeWlCopy, TextGoesOnStdinNotTheCommandLine) {
  // The fake tool stores its stdin and its argument count next to itself, showing that the text
  // arrived whole on stdin and that no arguments were passed.
  write_tool(dir_ / "wl-copy",
             "cat > \"$(dirname \"$0\")/stdin\"\n"
             "printf '%s\\n' \"$#\" > \"$(dirname \"$0\")/argc\"\n");
  auto clipboard = Clipboard::open();
  ASSERT_TRUE(clipboard) << clipboard.error();
  EXPECT_EQ(clipboard->command(), std::vector<std::string>{(dir_ / "wl-copy").string()});
  const std::string text = "/media/u/it's a \"key\"\n$HOME";
  ASSERT_TRUE(clipboard->set_text(text));
  EXPECT_EQ(read(dir_ / "stdin"), text);
  EXPECT_EQ(read(dir_ / "argc"), "0\n");
}

TEST_F(FakeWlCopy, FailureCarriesTheToolsOwnText) {
  struct Case {
    const char* script;
    std::string error;
  };
  // A trimmed stderr message is preferred. With no stderr, the exit status or the terminating
  // signal is described instead.
  const std::vector<Case> cases = {
      {"echo '  Failed to connect to a Wayland server  ' >&2\nexit 1\n",
       "Failed to connect to a Wayland server"},
      {"exit 3\n", "wl-copy exited with status 3"},
      {"kill -TERM $$\n", "wl-copy was killed by signal 15"},
  };
  for (const Case& c : cases) {
    write_tool(dir_ / "wl-copy", c.script);
    auto clipboard = Clipboard::open();
    ASSERT_TRUE(clipboard) << clipboard.error();
    auto set = clipboard->set_text("/media/x");
    ASSERT_FALSE(set) << c.script;
    EXPECT_EQ(set.error(), c.error);
  }
}

// A tool stuck on an unresponsive display must not hold the action: it is
// killed with what it started. One that leaves a daemon holding its stderr
// (as wl-copy and xclip do) still counts as done when it exits.
TEST_F(FakeWlCopy, StuckToolIsKilledDaemonIsNotWaitedFor) {
  using namespace std::chrono_literals;
  const fs::path helper = dir_ / "helper";
  // The fake starts a background sleep, records its pid in helper and waits for it, so it never
  // exits on its own.
  write_tool(dir_ / "wl-copy", "sleep 30 &\necho $! > \"" + helper.string() + "\"\nwait\n");
  auto clipboard = Clipboard::open();
  ASSERT_TRUE(clipboard) << clipboard.error();
  auto start = std::chrono::steady_clock::now();
  auto set = clipboard->set_text("/media/x", 300ms);
  // The 5 s bound, well above the 300 ms timeout, checks only that the call did not wait out the
  // 30 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "wl-copy did not finish within 300 ms");
  const pid_t sleeper = std::stoi(read(helper));
  // Gone, or a zombie waiting for whoever adopted it.
  auto gone_or_zombie = [&] {
    std::string stat = read("/proc/" + std::to_string(sleeper) + "/stat");
    // The state letter follows the last ')' in /proc/PID/stat. A file that cannot be read gives an
    // empty string, which counts as gone.
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren, 3, ") Z") == 0;
  };
  bool gone = false;
  // Polls up to 200 times at 10 ms intervals, about two seconds, for the killed helper to
  // disappear.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = gone_or_zombie();
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the tool's helper outlived the timeout";

  // This tool reads its input and exits at once, leaving a detached sleep that inherited its
  // stderr. set_text must return within a second even though the limit is 2 s.
  write_tool(dir_ / "wl-copy", "cat >/dev/null\n(sleep 3 &)\nexit 0\n");
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(clipboard->set_text("/media/x", 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace tolvex
