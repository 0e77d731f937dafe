#pragma once
#include <asio/awaitable.hpp>

#include "config/config.h"

namespace tolvex {

// `once`: one bar line, always 0. `watch`: 0 on SIGINT/SIGTERM or end of the
// bus connection, 1 after a set-up failure.
asio::awaitable<int> run_monitor(const Config& config, bool once);

}  // namespace tolvex
