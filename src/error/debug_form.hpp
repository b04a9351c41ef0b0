// The structured debug notation of error records: `Name { field: value, ... }` for variants with
// fields, the bare name for those without; texts quoted with escapes, absent optionals as None and
// present ones as Some(..), lists in square brackets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/box.hpp"

namespace marrowvine::error::debug_form {

// Each kind of field value has a `debug_write(out, value)`; those of the error records live beside
// the records (found by argument-dependent lookup).
void debug_write(std::string& out, std::string_view text);  // quoted, escaped
inline void debug_write(std::string& out, const std::string& text) { debug_write(out, std::string_view(text)); }
void debug_write(std::string& out, std::uint64_t n);
void debug_write(std::string& out, std::int64_t n);

template <class T>
void debug_write(std::string& out, const std::vector<T>& items);
template <class T>
void debug_write(std::string& out, const std::optional<T>& value);
template <class T>
void debug_write(std::string& out, const Box<T>& boxed);

template <class T>
void debug_write(std::string& out, const std::vector<T>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(", ");
    debug_write(out, items[i]);
  }
  out.push_back(']');
}

template <class T>
void debug_write(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out.append("None");
    return;
  }
  out.append("Some(");
  debug_write(out, *value);
  out.push_back(')');
}

// A box shows as what it holds.
template <class T>
void debug_write(std::string& out, const Box<T>& boxed) {
  debug_write(out, *boxed);
}

// Writes one record: the name, then each field in declaration order.
class Record {
 public:
  Record(std::string& out, std::string_view name) : out_(out) { out_.append(name); }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() {
    if (any_) out_.append(" }");
  }

  template <class T>
  Record& field(std::string_view name, const T& value) {
    out_.append(any_ ? ", " : " { ");
    any_ = true;
    out_.append(name);
    out_.append(": ");
    debug_write(out_, value);
    return *this;
  }

 private:
  std::string& out_;
  bool any_ = false;
};

}  // namespace marrowvine::error::debug_form
