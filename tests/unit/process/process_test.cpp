/*
 * Tests the process helpers. shell_quote, trim_blanks and notification_command are checked as pure
 * text functions, and send_notification and spawn_detached by running real processes. Each
 * shell_quote case is checked twice: against the exact quoted text, and by having /bin/sh read it
 * back through printf. The process tests run in the temporary directory from TempDirTest.
 * ScopedPath puts that directory first on PATH so the notify-send written there is the one found.
 * wait_for_line polls for files that the scripts rename into place once complete.
 */
#include "process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "process/child.h"
#include "support/temp_dir.h"

namespace tolvex {
namespace {

namespace fs = std::filesystem;

// What /bin/sh makes of `word` as the single argument of printf %s.
std::string shell_reads(const std::string& word) {
  // The quoted word follows printf %s, so quoting that failed would show up as changed or split
  // text.
  auto r = run_captured({"/bin/sh", "-c", "printf %s " + word}, false, std::nullopt);
  EXPECT_TRUE(r.has_value());
  return r ? r->out : std::string();
}

struct QuoteCase {
  std::string in;
  std::string quoted;
};

TEST(ShellQuote, OneWordTheShellReadsBackUnchanged) {
  // Each single quote becomes '\'' (close, escaped quote, reopen), and $, backquotes, backslashes,
  // tabs and newlines stay literal inside the single quotes.
  const QuoteCase cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"a'b", "'a'\\''b'"},
      {"''", "''\\'''\\'''"},
      {"two words\tand\na line", "'two words\tand\na line'"},
      {"$HOME `id` $(id) \\n *", "'$HOME `id` $(id) \\n *'"},
      {"caf\xC3\xA9 \xF0\x9F\x92\xBE", "'caf\xC3\xA9 \xF0\x9F\x92\xBE'"},
      {"-n", "'-n'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_quote(c.in), c.quoted) << c.in;
    // The shell must print the input back exactly, including the empty string.
    EXPECT_EQ(shell_reads(shell_quote(c.in)), c.in) << c.in;
  }
}

struct TrimCase {
  std::string_view in;
  std::string_view out;
};

TEST(TrimBlanks, OnlySpaceTabLineFeedAndCarriageReturn) {
  // Form feed, vertical tab and multi-byte sequences are never trimmed; inner runs of blanks are
  // kept.
  const TrimCase cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\t\r\n inner text \n\r\t", "inner text"},
      {"a  b", "a  b"},
      {"\fx\v", "\fx\v"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {" \xE2\x80\x83x ", "\xE2\x80\x83x"},
  };
  for (const auto& c : cases) {
    std::string_view got = trim_blanks(c.in);
    EXPECT_EQ(got, c.out) << '"' << c.in << '"';
    // A view into the same text, not a copy.
    EXPECT_TRUE(got.data() >= c.in.data() && got.data() + got.size() <= c.in.data() + c.in.size());
  }
}

TEST(NotificationCommand, Lines) {
  // The app name stays tolvex-storage whatever the summary is. A true flag selects critical
  // urgency. An empty body adds no argument, and a quote in the body is escaped as in shell_quote.
  EXPECT_EQ(notification_command("tolvex-storage", "No removable storage devices", false),
            "notify-send --app-name=tolvex-storage -u normal 'tolvex-storage' "
            "'No removable storage devices'");
  EXPECT_EQ(notification_command("tolvex-storage", "", true),
            "notify-send --app-name=tolvex-storage -u critical 'tolvex-storage'");
  EXPECT_EQ(notification_command("s", "it's", true),
            "notify-send --app-name=tolvex-storage -u critical 's' 'it'\\''s'");
}

// Prepends `front` to PATH for the object's lifetime and restores the old value afterwards, or
// unsets PATH if it had none. When PATH was unset, /usr/bin:/bin follows `front` so common tools
// still resolve.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& front) {
    const char* old = std::getenv("PATH");
    if (old) old_ = old;
    setenv("PATH", (front + ":" + old_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      setenv("PATH", old_->c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

 private:
  // Empty when PATH was unset at construction.
  std::optional<std::string> old_;
};

class ProcessTest : public testing::TempDirTest {
 protected:
  // Waits up to five seconds for `path` to hold a complete line.
  static std::string wait_for_line(const std::string& path) {
    // 500 tries at 10 ms give the five seconds; an empty return means no complete line appeared.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(path);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
};

using SendNotification = ProcessTest;

TEST_F(SendNotification, PassesSummaryAndBodyAsSingleArguments) {
  // A stand-in notify-send that writes its arguments one per line, then
  // reports how many there were.
  std::string log = at("args");
  std::string fake = at("notify-send");
  // The script writes to a .tmp file and renames it, so wait_for_line sees the log only once it
  // holds the final count.
  std::ofstream(fake) << "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done > " << log
                      << ".tmp\necho \" $#\" >> " << log << ".tmp\nmv " << log << ".tmp " << log
                      << "\n";
  // owner_all includes the execute bit, so a PATH lookup can run the script.
  fs::permissions(fake, fs::perms::owner_all);
  ScopedPath path(dir_.string());

  // A quote, a dollar sign and a newline in the body must reach notify-send unchanged; the count
  // of 5 shows the body was not split.
  send_notification("tolvex-storage", "can't mount \"$x\"\nsecond line", true);
  EXPECT_EQ(wait_for_line(log),
            "[--app-name=tolvex-storage][-u][critical][tolvex-storage]"
            "[can't mount \"$x\"\nsecond line] 5\n");

  // Removing the log makes the next wait see only the second call's result.
  fs::remove(log);
  send_notification("tolvex-storage", "", false);
  // An empty body is dropped, leaving four arguments.
  EXPECT_EQ(wait_for_line(log), "[--app-name=tolvex-storage][-u][normal][tolvex-storage] 4\n");
}

using SpawnDetached = ProcessTest;

TEST_F(SpawnDetached, ReturnsAtOnceInItsOwnGroupWithNullStreams) {
  auto start = std::chrono::steady_clock::now();
  // exec lets sleep take over the shell process, so the group kill below ends it.
  int32_t pid = spawn_detached("exec sleep 30");
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_GT(pid, 0);
  // Two seconds is far below the 30-second sleep, showing the call does not wait for the command.
  EXPECT_LT(elapsed, std::chrono::seconds(2));

  EXPECT_EQ(getpgid(pid), pid);
  for (int fd = 0; fd <= 2; ++fd) {
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    EXPECT_EQ(fs::read_symlink(link), "/dev/null") << fd;
  }
  // A negative pid signals the whole group; waitpid then reaps the child so no zombie remains.
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(SpawnDetached, RunsTheLineThroughTheShellInTheCurrentDirectory) {
  std::string cwd = fs::current_path();
  // The directory is switched only around the call; the child must keep the one it started in.
  fs::current_path(dir_);
  // Writing to out.tmp and renaming keeps wait_for_line from reading a partly written file.
  int32_t pid = spawn_detached("pwd > out.tmp && mv out.tmp out");
  fs::current_path(cwd);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for_line(at("out")), dir_.string() + "\n");
  waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace tolvex
