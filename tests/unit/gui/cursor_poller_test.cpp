#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/popup_cursor.h"
#include "support/temp_dir.h"

namespace tolvex {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Answer {
  int32_t x, y;
  Clock::time_point at;
};

// The default main context, run until `done` or the limit; a short timer
// keeps it turning while the poller has nothing due.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const guint turn = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(turn);
  return done();
}

std::optional<char> process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return std::nullopt;
  return text[paren + 2];
}

class CursorPollerTest : public testing::TempDirTest {
 protected:
  // A query that notes its pid in a file, then runs `script`.
  std::vector<std::string> query(const std::string& script) {
    return {"/bin/sh", "-c", "echo $$ >> " + at("pids") + "; " + script};
  }
  std::vector<int> pids() {
    std::ifstream file(at("pids"));
    std::vector<int> found;
    for (int pid; file >> pid;) found.push_back(pid);
    return found;
  }
  CursorPoller::OnPosition record() {
    return [this](int32_t x, int32_t y) { answers.push_back({x, y, Clock::now()}); };
  }
  std::vector<Answer> answers;
};

TEST_F(CursorPollerTest, SlowAnswersComeOneAtATimeAnIntervalApart) {
  CursorPoller poller(query(R"(sleep 0.12; printf '{"x": 7, "y": -3}')"), {}, record());
  poller.start();
  ASSERT_TRUE(run_until([&] { return answers.size() == 3; }, 5s));
  poller.stop();
  EXPECT_EQ(std::make_pair(answers[0].x, answers[0].y), std::make_pair(7, -3));
  // Each query took 120 ms and the next began 50 ms after it ended.
  for (size_t i = 1; i < answers.size(); ++i) EXPECT_GE(answers[i].at - answers[i - 1].at, 170ms);
  EXPECT_EQ(pids().size(), 3u);
}

TEST_F(CursorPollerTest, HungQueryIsKilledAndReapedAtItsTimeLimitAndTheNextOneStarts) {
  CursorPoller poller(query("exec sleep 100"), {.interval_ms = 50, .time_limit_ms = 200}, record());
  poller.start();
  const auto started = Clock::now();
  ASSERT_TRUE(run_until([&] { return pids().size() == 3; }, 5s));
  EXPECT_GE(Clock::now() - started, 2 * 250ms);
  const std::vector<int> seen = pids();
  poller.stop();  // the third one, still running, goes too
  EXPECT_TRUE(answers.empty());
  for (int pid : seen) EXPECT_EQ(process_state(pid), std::nullopt) << pid;
}

TEST_F(CursorPollerTest, OutputOverTheLimitOrAFailedEndGivesNoPosition) {
  const std::string position = R"(printf '{"x":1,"y":2}')";
  auto padded = [&](int spaces) {
    return "head -c " + std::to_string(spaces) + " /dev/zero | tr '\\0' ' '; " + position;
  };
  const int exact = 64 * 1024 - 13;  // 13: the object's length
  const struct {
    std::string script;
    bool answers;
  } cases[] = {
      {position, true},
      {padded(exact), true},
      {padded(exact + 1), false},
      {padded(1 << 20), false},  // a writer blocked on the full pipe is killed
      {position + "; exit 1", false},
      {"printf '{\"x\":1.5,\"y\":2}'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.substr(0, 60));
    answers.clear();
    std::remove(at("pids").c_str());
    CursorPoller poller(query(c.script), {.interval_ms = 20, .time_limit_ms = 2000}, record());
    poller.start();
    // Two queries done: the first one's answer, if any, has been handled.
    ASSERT_TRUE(run_until([&] { return pids().size() >= 3; }, 10s));
    poller.stop();
    EXPECT_EQ(!answers.empty(), c.answers);
  }
}

}  // namespace
}  // namespace tolvex
