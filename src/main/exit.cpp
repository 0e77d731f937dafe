#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "main/start.h"

namespace tolvex {

[[noreturn]] void exit_process(int status) {
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace tolvex
