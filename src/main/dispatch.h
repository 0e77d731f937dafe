#pragma once
#include <asio/awaitable.hpp>

#include "runtime/runtime.h"

namespace tolvex {

// The program on the main context: returns for help and version; every
// other path ends the process with its status (exit_process).
asio::awaitable<void> async_main(Runtime& runtime, int argc, char** argv);

}  // namespace tolvex
