#pragma once
// The compositor's pointer position, asked of hyprctl over and over while the
// popup is open (GLib main loop, main thread only).
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "process/piped_child.h"

namespace tolvex {

struct CursorQueryLimits {
  guint interval_ms = 50;  // from the end of one query to the start of the next
  guint time_limit_ms = 1000;
  size_t max_output = 64 * 1024;
};

// One query at a time, as a child the main loop watches: the loop goes on
// drawing and taking input however slow the answer. A query that fails, ends
// badly, prints more than `max_output` bytes or anything but a position, or
// outlives its time limit (then it is killed and reaped) gives no position,
// and `on_position` is not called for it.
class CursorPoller {
 public:
  using OnPosition = std::function<void(int32_t x, int32_t y)>;

  CursorPoller(std::vector<std::string> argv, CursorQueryLimits limits, OnPosition on_position);
  ~CursorPoller();  // stop()
  CursorPoller(const CursorPoller&) = delete;
  CursorPoller& operator=(const CursorPoller&) = delete;

  // The first query one interval from now.
  void start();
  // No further answers; a query in flight is killed and reaped.
  void stop();

 private:
  static gboolean on_interval(gpointer self);
  static gboolean on_output(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_exit(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_time_limit(gpointer self);

  void begin_query();
  bool read_output(GIOCondition condition);  // false once the output is done with
  void give_up();
  void finish_if_done();
  void schedule_next();

  std::vector<std::string> argv_;
  CursorQueryLimits limits_;
  OnPosition on_position_;
  bool running_ = false;

  std::optional<PipedChild> child_;
  std::string output_;
  bool output_done_ = false;
  bool abandoned_ = false;
  std::optional<int> wait_status_;
  guint interval_source_ = 0;
  guint output_source_ = 0;
  guint exit_source_ = 0;
  guint limit_source_ = 0;
};

}  // namespace tolvex
