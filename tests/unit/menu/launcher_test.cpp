#include "menu/launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace tolvex {
namespace {

class Launcher : public testing::TempDirTest {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }  // as the program does
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// `cat` ends only if the launcher holds no copy of its own stdin's write end.
TEST_F(Launcher, LinesInAnswerOut) {
  auto answer = run_launcher("cat > " + at("in") + "; printf '%s\\n' \"it's\"; echo noise >&2",
                             {"one", "two words", ""});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "it's\n");
  EXPECT_EQ(read("in"), "one\ntwo words\n\n");
}

TEST_F(Launcher, NoAnswerUnlessItExitsWithZero) {
  for (const char* line : {"echo a; exit 1", "echo a; kill -KILL $$", "no-such-launcher-xyz",
                           "exec 0<&-; echo a; exit 130"}) {
    EXPECT_EQ(run_launcher(line, {"a"}), std::nullopt) << line;
  }
  EXPECT_EQ(run_launcher("true", {"a"}), "");
}

TEST_F(Launcher, StdoutIsRepairedToUtf8) {
  EXPECT_EQ(run_launcher("printf 'caf\\303\\251 \\377\\n'", {}), "caf\xC3\xA9 \xEF\xBF\xBD\n");
}

// A launcher that stops reading ends our writing; its answer still counts.
TEST_F(Launcher, EarlyCloseOfStdinKeepsTheAnswer) {
  std::vector<std::string> lines(200000, std::string(40, 'x'));
  lines.front() = "first";
  auto start = std::chrono::steady_clock::now();
  auto answer = run_launcher("read -r line; exec 0<&-; printf '%s\\n' \"$line\"", lines);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(answer, "first\n");
}

// Its stderr goes nowhere: a launcher that floods it before it answers
// must not stall.
TEST_F(Launcher, LargeStderrAndStdoutAreBothDrained) {
  auto answer = run_launcher(
      "cat >/dev/null; head -c 1000000 /dev/zero >&2; head -c 300000 /dev/zero | tr '\\0' y; "
      "head -c 1000000 /dev/zero >&2",
      {"a", "b"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 300000u);
}

// An answer longer than kMaxAnswerBytes is none; the launcher is read to its
// end all the same, however much it prints.
TEST_F(Launcher, AnswerOverTheLimitIsNone) {
  auto printing = [](size_t bytes) {
    return "cat >/dev/null; head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' y";
  };
  auto at_limit = run_launcher(printing(kMaxAnswerBytes), {"a"});
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), kMaxAnswerBytes);
  EXPECT_EQ(run_launcher(printing(kMaxAnswerBytes + 1), {"a"}), std::nullopt);
  EXPECT_EQ(run_launcher("head -c 100000000 /dev/zero; echo a", {"a"}), std::nullopt);
}

// A list longer than a pipe holds, given to a launcher that writes more
// than a pipe holds before it reads: neither side may wait for the other.
TEST_F(Launcher, LongListToALauncherThatPrintsFirst) {
  const std::string label(70000, 'x');
  auto answer = run_launcher(
      "head -c 70000 /dev/zero | tr '\\0' y; echo; cat > " + at("in") + "; head -n 1 " + at("in"),
      {label, "short"});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::string(70000, 'y') + "\n" + label + "\n");
  EXPECT_EQ(read("in"), label + "\nshort\n");
}

}  // namespace
}  // namespace tolvex
