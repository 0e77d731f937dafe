/*
 * Polls the pointer position by running an external command on a GLib timer and parsing its
 * output. Each query starts a child and then waits on three sources: output readable, child exit,
 * and a time limit. A query finishes only once its output is done and the child is reaped; then
 * the next interval is scheduled and any parsed position is reported. Giving up kills the child's
 * group and marks the query abandoned, so a timeout or overlong output reports nothing. stop
 * removes every source and drops the child.
 */
#include "gui/popup_cursor.h"

#include <glib-unix.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "gui/popup_model.h"

namespace tolvex {
namespace {

void remove_source(guint& id) {
  // Zeroing the id lets stop and give_up call this again without removing a source twice.
  if (id != 0) g_source_remove(id);
  id = 0;
}

}  // namespace

CursorPoller::CursorPoller(std::vector<std::string> argv, CursorQueryLimits limits,
                           OnPosition on_position)
    : argv_(std::move(argv)), limits_(limits), on_position_(std::move(on_position)) {}

CursorPoller::~CursorPoller() { stop(); }

void CursorPoller::start() {
  if (running_) return;
  running_ = true;
  schedule_next();
}

void CursorPoller::stop() {
  running_ = false;
  remove_source(interval_source_);
  remove_source(output_source_);
  remove_source(exit_source_);
  remove_source(limit_source_);
  child_.reset();
}

void CursorPoller::schedule_next() {
  // Only one query runs at a time, because the next interval is scheduled only after a query
  // finishes or fails to start.
  if (running_) interval_source_ = g_timeout_add(limits_.interval_ms, on_interval, this);
}

gboolean CursorPoller::on_interval(gpointer data) {
  auto* self = static_cast<CursorPoller*>(data);
  // The source removes itself by returning G_SOURCE_REMOVE, so its id is only cleared.
  self->interval_source_ = 0;
  self->begin_query();
  return G_SOURCE_REMOVE;
}

void CursorPoller::begin_query() {
  output_.clear();
  output_done_ = false;
  abandoned_ = false;
  wait_status_.reset();
  auto started = PipedChild::start(argv_);
  if (!started) {  // no position this time; try again later
    schedule_next();
    return;
  }
  child_.emplace(std::move(*started));
  output_source_ = g_unix_fd_add(child_->output_fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 on_output, this);
  exit_source_ = g_unix_fd_add(child_->exit_fd(), G_IO_IN, on_exit, this);
  // One time limit covers both output and exit; finish_if_done removes it when both are done.
  limit_source_ = g_timeout_add(limits_.time_limit_ms, on_time_limit, this);
}

gboolean CursorPoller::on_output(gint, GIOCondition condition, gpointer data) {
  auto* self = static_cast<CursorPoller*>(data);
  // The source stays while more output may come; otherwise the output side is finished.
  if (self->read_output(condition)) return G_SOURCE_CONTINUE;
  self->output_source_ = 0;
  self->finish_if_done();
  return G_SOURCE_REMOVE;
}

bool CursorPoller::read_output(GIOCondition condition) {
  const int fd = child_->output_fd();
  for (bool fresh = true;; fresh = false) {
    const size_t room = limits_.max_output - output_.size();
    if (room == 0) {
      // Full: only a hang-up without data to read is the end, and only
      // `condition` as it stood before this call's reads says so.
      if (!fresh) return true;
      // For example, if the buffer is already full on entry and G_IO_IN is set, the output is too
      // long and the query is abandoned; a bare hang-up instead ends the output normally.
      if ((condition & G_IO_IN) == 0) break;
      give_up();
      return false;
    }
    char chunk[16384];
    // Reads at most the remaining room, so output_ never grows past max_output.
    const ssize_t n = ::read(fd, chunk, std::min(room, sizeof chunk));
    if (n > 0) {
      output_.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // No data for now; the fd source fires again when more arrives.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A read error keeps this query from reporting a position; a read of 0 ends the output
    // normally.
    if (n < 0) abandoned_ = true;
    break;
  }
  output_done_ = true;
  child_->close_output();
  return false;
}

gboolean CursorPoller::on_exit(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<CursorPoller*>(data);
  self->wait_status_ = self->child_->try_reap();
  // The exit fd may fire before the child can be reaped; the source then stays and tries again.
  if (!self->wait_status_) return G_SOURCE_CONTINUE;
  self->exit_source_ = 0;
  self->finish_if_done();
  return G_SOURCE_REMOVE;
}

gboolean CursorPoller::on_time_limit(gpointer data) {
  auto* self = static_cast<CursorPoller*>(data);
  self->limit_source_ = 0;
  self->give_up();
  self->finish_if_done();
  return G_SOURCE_REMOVE;
}

// No answer from this query; it ends once the killed child is reaped.
void CursorPoller::give_up() {
  abandoned_ = true;
  child_->kill_group();
  // The output source is removed here because its callback will not run again to remove itself.
  remove_source(output_source_);
  child_->close_output();
  output_done_ = true;
}

void CursorPoller::finish_if_done() {
  if (!output_done_ || !wait_status_) return;
  remove_source(limit_source_);
  child_.reset();
  const int status = *wait_status_;
  std::optional<std::pair<int32_t, int32_t>> position;
  // Only a normal exit with status 0 and no abandonment yields a position.
  if (!abandoned_ && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    position = parse_cursor_position(output_);
  }
  output_.clear();
  // The next interval is scheduled before the callback runs, so a callback that calls stop also
  // cancels it.
  schedule_next();
  if (position) on_position_(position->first, position->second);
}

}  // namespace tolvex
