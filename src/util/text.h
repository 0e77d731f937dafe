#pragma once
#include <string>
#include <string_view>

namespace tolvex {

// The text after the last slash: "sdc1" for "/dev/sdc1", "" for "/dev/".
std::string_view path_basename(std::string_view path);

// strerror of an errno value; a negative one (as sd-bus returns) counts as its magnitude.
std::string errno_text(int error);

}  // namespace tolvex
