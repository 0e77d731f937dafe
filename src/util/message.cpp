/*
 * Prefixes the text with the program name and writes it to standard error in one fwrite, then
 * flushes.
 */
#include "util/message.h"

#include <cstdio>
#include <string>

namespace tolvex {

void print_message(std::string_view text) {
  std::string line = "tolvex-storage: ";
  line += text;
  line += '\n';
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace tolvex
