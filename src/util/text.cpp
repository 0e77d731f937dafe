/*
 * Path and error text helpers: the part after the last slash, and strerror of an errno value taken
 * by its magnitude.
 */
#include "util/text.h"

#include <cstring>

namespace tolvex {

std::string_view path_basename(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string errno_text(int error) { return std::strerror(error < 0 ? -error : error); }

}  // namespace tolvex
