#pragma once
#include <asio/awaitable.hpp>
#include <expected>
#include <string>

namespace tolvex {

std::expected<void, std::string> build_runtime();

// Blocks the main thread on async_main; returns 0 when it returns (help and
// version); every other path ends the process from inside.
int start_runtime();

asio::awaitable<void> async_main(int argc, char** argv);

// Flushes standard output and ends the process at once: no destructors, no
// waiting for worker threads or tasks still running.
[[noreturn]] void exit_process(int status);

}  // namespace tolvex
