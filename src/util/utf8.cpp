/*
 * Checks and repairs UTF-8 through one scanner: scan measures the sequence at a position,
 * repair_utf8 copies good sequences and puts one U+FFFD for each bad run, and is_valid_utf8 fails
 * at the first bad one.
 */
#include "util/utf8.h"

namespace tolvex {
namespace {

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the
// length of the maximal subpart to replace.
size_t scan(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t need;
  // The second-byte bounds exclude overlong forms after 0xE0 and 0xF0, surrogates after 0xED, and
  // code points above U+10FFFF after 0xF4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    unsigned char d = b(i + k);
    unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (d < l || d > h) break;
  }
  if (k == need + 1) return need + 1;
  // The lead byte and k-1 good continuations form the maximal subpart: E2 82 41 gives bad = 2, and
  // 41 is scanned next.
  bad = k;
  return 0;
}

}  // namespace

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = scan(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = scan(s, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

}  // namespace tolvex
