/*
 * Ends the process at once after flushing standard output.
 */
#include "main/exit.h"

#include <cstdio>
#include <cstdlib>

namespace tolvex {

[[noreturn]] void exit_process(int status) {
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace tolvex
