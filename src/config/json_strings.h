#pragma once
// Where JSON strings begin and end, byte by byte: every byte that opens,
// escapes or closes one is ASCII, so multi-byte characters need no care.

namespace tolvex {

class JsonStringScanner {
 public:
  // Takes the next byte; true when it belongs to a string, quotes included.
  bool in_string(char c) {
    if (inside_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inside_ = false;
      }
      return true;
    }
    inside_ = c == '"';
    return inside_;
  }

 private:
  bool inside_ = false;
  bool escaped_ = false;
};

}  // namespace tolvex
