#pragma once
// Fuzz input read as typed D-Bus values: any signature, any nesting, written
// into messages of a bus that never connected. Every value is one that sd-bus
// accepts from a peer (valid UTF-8, valid paths and signatures), so whatever
// a target builds here could also arrive on the wire.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace tolvex::fuzzing {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Past the end, reading starts over, so that a short input can still
  // describe a large tree; before that, zeros.
  void wrap() { wrap_ = size_ > 0; }
  bool exhausted() const { return !wrap_ && pos_ >= size_; }

  uint8_t byte() {
    if (pos_ < size_) return data_[pos_++];
    if (wrap_) return data_[pos_++ % size_];
    return 0;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  std::string bytes(size_t max) {
    size_t n = byte() % (max + 1);
    std::string out;
    while (n-- > 0 && !exhausted()) out.push_back(static_cast<char>(byte()));
    return out;
  }
  // Text as a bus string: UTF-8 without NUL.
  std::string text(size_t max) {
    std::string s = repair_utf8(bytes(max));
    std::erase(s, '\0');
    return s;
  }
  template <typename T, size_t N>
  const T& pick(const T (&table)[N]) {
    return table[byte() % N];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool wrap_ = false;
};

// A well-formed element ("a_1", "Z9"): letters, digits and underscores,
// not starting with a digit.
inline std::string name_element(Input& in, size_t max) {
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
  size_t n = 1 + in.byte() % max;
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kChars[in.byte() % (i == 0 ? 53 : 63)]);
  }
  return out;
}

// "/" or "/e/e...".
inline std::string object_path(Input& in) {
  size_t n = in.byte() % 5;
  if (n == 0) return "/";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "/" + name_element(in, 8);
  return out;
}

// An interface or error name: two to four elements.
inline std::string dotted_name(Input& in) {
  size_t n = 2 + in.byte() % 3;
  std::string out = name_element(in, 8);
  for (size_t i = 1; i < n; ++i) out += "." + name_element(in, 8);
  return out;
}

inline constexpr std::string_view kBasicTypes = "ybnqiuxtdsog";
// sd-bus reads no deeper than this many containers.
inline constexpr int kContainerLimit = 128;

// One complete type, containers at most `depth` deep.
inline std::string random_type(Input& in, int depth) {
  uint8_t choice = in.byte();
  if (depth <= 0 || choice % 16 < 10) {
    return std::string(1, kBasicTypes[choice % kBasicTypes.size()]);
  }
  switch (choice % 16) {
    case 10:
    case 11:
      return "a" + random_type(in, depth - 1);
    case 12:
      return "a{" + std::string(1, kBasicTypes[in.byte() % kBasicTypes.size()]) +
             random_type(in, depth - 1) + "}";
    case 13:
    case 14: {
      std::string out = "(";
      for (int n = 1 + in.byte() % 3; n > 0; --n) out += random_type(in, depth - 1);
      return out + ")";
    }
    default:
      return "v";
  }
}

// Where a single complete type that starts at `at` ends.
inline size_t type_end(std::string_view sig, size_t at) {
  if (at >= sig.size()) return at;
  switch (sig[at]) {
    case 'a':
      return type_end(sig, at + 1);
    case '(':
    case '{': {
      size_t i = at + 1;
      while (i < sig.size() && sig[i] != ')' && sig[i] != '}') i = type_end(sig, i);
      return i + 1;
    }
    default:
      return at + 1;
  }
}

// How deep the containers went, as sd-bus counts them when reading, and
// how many more values of any type may be written: arrays of variants of
// arrays grow fast on a wrapped input.
struct Depth {
  int now = 0;
  int most = 0;
  size_t budget = 20000;
  void enter() { most = std::max(most, ++now); }
  void leave() { --now; }
};

int append_typed(sd_bus_message* m, Input& in, std::string_view type, Depth& depth);

inline int append_basic(sd_bus_message* m, Input& in, char type) {
  switch (type) {
    case 'y': {
      uint8_t v = in.byte();
      return sd_bus_message_append_basic(m, type, &v);
    }
    case 'b': {
      int v = in.byte() & 1;
      return sd_bus_message_append_basic(m, type, &v);
    }
    case 'n':
    case 'q': {
      uint16_t v = in.u16();
      return sd_bus_message_append_basic(m, type, &v);
    }
    case 'i':
    case 'u': {
      uint32_t v = static_cast<uint32_t>(in.u64());
      return sd_bus_message_append_basic(m, type, &v);
    }
    case 'x':
    case 't': {
      uint64_t v = in.u64();
      return sd_bus_message_append_basic(m, type, &v);
    }
    case 'd': {
      uint64_t bits = in.u64();
      double v = 0;
      static_assert(sizeof v == sizeof bits);
      std::memcpy(&v, &bits, sizeof v);
      return sd_bus_message_append_basic(m, type, &v);
    }
    case 'o': {
      std::string v = object_path(in);
      return sd_bus_message_append_basic(m, type, v.c_str());
    }
    case 'g': {
      std::string v = random_type(in, 2);
      return sd_bus_message_append_basic(m, type, v.c_str());
    }
    default: {
      std::string v = in.text(24);
      return sd_bus_message_append_basic(m, 's', v.c_str());
    }
  }
}

// A variant holding variants `levels` deep around one basic value.
inline int append_nested_variants(sd_bus_message* m, Input& in, int levels, Depth& depth) {
  const char basic[2] = {kBasicTypes[in.byte() % kBasicTypes.size()], 0};
  int r = 0;
  int opened = 0;
  for (; opened < levels && r >= 0; ++opened) {
    r = sd_bus_message_open_container(m, 'v', opened + 1 == levels ? basic : "v");
    depth.enter();
  }
  if (r >= 0) r = append_basic(m, in, basic[0]);
  for (; opened > 0; --opened) {
    if (r >= 0) r = sd_bus_message_close_container(m);
    depth.leave();
  }
  return r;
}

inline int append_typed(sd_bus_message* m, Input& in, std::string_view type, Depth& depth) {
  if (type.empty()) return -EINVAL;
  const char kind = type[0];
  const bool spent = depth.budget == 0;
  if (!spent) --depth.budget;
  int r = 0;
  if (kind == 'a') {
    const std::string element(type.substr(1));
    const bool dict = element[0] == '{';
    r = sd_bus_message_open_container(m, 'a', element.c_str());
    depth.enter();
    for (int n = spent ? 0 : in.byte() % 5; n > 0 && r >= 0 && !in.exhausted(); --n) {
      if (dict) {
        const std::string entry = element.substr(1, element.size() - 2);
        r = sd_bus_message_open_container(m, 'e', entry.c_str());
        depth.enter();
        size_t key_end = type_end(entry, 0);
        if (r >= 0) r = append_typed(m, in, std::string_view(entry).substr(0, key_end), depth);
        if (r >= 0) r = append_typed(m, in, std::string_view(entry).substr(key_end), depth);
        if (r >= 0) r = sd_bus_message_close_container(m);
        depth.leave();
      } else {
        r = append_typed(m, in, element, depth);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    depth.leave();
    return r;
  }
  if (kind == '(') {
    const std::string fields(type.substr(1, type.size() - 2));
    r = sd_bus_message_open_container(m, 'r', fields.c_str());
    depth.enter();
    for (size_t at = 0; at < fields.size() && r >= 0;) {
      size_t end = type_end(fields, at);
      r = append_typed(m, in, std::string_view(fields).substr(at, end - at), depth);
      at = end;
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    depth.leave();
    return r;
  }
  if (kind == 'v') {
    // Now and then a tower of variants, up to and past what sd-bus reads.
    if (!spent && in.byte() % 8 == 0) {
      return append_nested_variants(m, in, 1 + in.byte() % 140, depth);
    }
    // Variants in variants could go on for ever on a wrapped input.
    const std::string inner = !spent && depth.now < kContainerLimit + 16 ? random_type(in, 3) : "y";
    r = sd_bus_message_open_container(m, 'v', inner.c_str());
    depth.enter();
    if (r >= 0) r = append_typed(m, in, inner, depth);
    if (r >= 0) r = sd_bus_message_close_container(m);
    depth.leave();
    return r;
  }
  return append_basic(m, in, kind);
}

// Up to `most` arguments of any type.
inline int append_arguments(sd_bus_message* m, Input& in, int most, Depth& depth) {
  int r = 0;
  for (int n = in.byte() % (most + 1); n > 0 && r >= 0; --n) {
    const std::string type = random_type(in, 4);
    r = append_typed(m, in, type, depth);
  }
  return r;
}

// sd-bus builds bodies whose signature is longer than a peer may send
// (255); it then refuses to read them.
inline bool receivable(sd_bus_message* m) {
  const char* signature = sd_bus_message_get_signature(m, true);
  return signature && std::strlen(signature) <= 255;
}

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace tolvex::fuzzing
