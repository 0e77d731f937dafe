#include "menu/launcher.h"

#include <sys/wait.h>

#include "process/child.h"
#include "util/utf8.h"

namespace tolvex {

std::optional<std::string> run_launcher(const std::string& command_line,
                                        const std::vector<std::string>& lines) {
  // Every line is in the input file before the launcher starts, and its
  // output is read while it runs: a launcher that writes before it reads
  // cannot stall on us, however long the list or its output.
  std::string input;
  for (const std::string& line : lines) {
    input += line;
    input += '\n';
  }
  auto outcome =
      run_bounded({"/bin/sh", "-c", command_line}, /*search_path=*/false, input, kMaxAnswerBytes);
  if (!outcome || outcome->out_over_limit) return std::nullopt;
  const int status = outcome->wait_status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return repair_utf8(outcome->out);
}

}  // namespace tolvex
