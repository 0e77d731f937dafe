#pragma once
#include <string_view>

namespace tolvex {

// "tolvex-storage: TEXT" and a line feed on standard error, written in one
// piece and flushed; a failed write is not reported further.
void print_message(std::string_view text);

}  // namespace tolvex
