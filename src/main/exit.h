#pragma once

namespace tolvex {

// Flushes standard output and ends the process at once: no destructors, no
// waiting for worker threads or tasks still running.
[[noreturn]] void exit_process(int status);

}  // namespace tolvex
