// A strict reader for the shape most files have (what the writer produces): plain strings, numbers,
// the scalar typed values, one value per vertex property, edges with id, other end and properties.
// It reads a line the way the general path reads it, or answers false for anything else (escapes,
// unknown or repeated members, anything the general path would note or refuse), and then the
// general path reads the line.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/graphson/held_copies.hpp"

namespace marrowvine::io::graphson {

struct FastEdge {
  std::string_view label, id, other;
  std::size_t code = 0, code_size = 0;  // encoded properties in FastRecord::codes
  bool has_id = false;
  bool has_props = false;
  bool is_out = false;
};

struct FastRecord {
  std::string_view id, label;
  bool has_id = false, has_label = false, has_props = false, has_out = false, has_in = false;
  std::size_t prop_members = 0;
  std::vector<std::pair<std::string_view, ElementProperty>> props;
  std::vector<FastEdge> edges;
  std::string codes, scratch;
  void clear() {
    has_id = has_label = has_props = has_out = has_in = false;
    prop_members = 0;
    props.clear();
    edges.clear();
    codes.clear();
  }
};

// A scalar property value as the common-shape reader reads it.
struct Scalar {
  enum Kind : std::uint8_t { Null, False, True, Int, Float, Str };
  Kind kind = Null;
  std::int64_t i = 0;
  double f = 0.0;
  std::string_view s;

  ElementProperty property() const {
    switch (kind) {
      case Null: return ElementProperty::null();
      case False: return ElementProperty::boolean(false);
      case True: return ElementProperty::boolean(true);
      case Int: return ElementProperty::integer(i);
      case Float: return ElementProperty::floating(f);
      case Str: return ElementProperty::string(s);
    }
    return ElementProperty::null();
  }
};

// The properties of a held edge copy, compactly: the member count, then per member the key, the
// kind and its payload (8 bytes for numbers, the text for strings); lengths as varints.
struct PropCode {
  static void put_size(std::string& out, std::size_t v) {
    while (v >= 0x80) {
      out += char((v & 0x7F) | 0x80);
      v >>= 7;
    }
    out += char(v);
  }
  static void put(std::string& out, std::string_view key, const Scalar& v) {
    put_size(out, key.size());
    out += key;
    out += char(v.kind);
    if (v.kind == Scalar::Int || v.kind == Scalar::Float) {
      char bytes[8];
      if (v.kind == Scalar::Int) {
        std::memcpy(bytes, &v.i, 8);
      } else {
        std::memcpy(bytes, &v.f, 8);
      }
      out.append(bytes, 8);
    } else if (v.kind == Scalar::Str) {
      put_size(out, v.s.size());
      out += v.s;
    }
  }
  // The map as the general path builds it: room for every member, a repeated key replacing the
  // earlier value in its place.
  static PropertyMap decode(std::string_view code) {
    const char* p = code.data();
    const std::size_t count = read_size(p);
    PropertyMap out(count);
    for (std::size_t k = 0; k < count; ++k) {
      Scalar v;
      const std::size_t key_size = read_size(p);
      const std::string_view key(p, key_size);
      p += key_size;
      v.kind = static_cast<Scalar::Kind>(*p++);
      if (v.kind == Scalar::Int) {
        std::memcpy(&v.i, p, 8);
        p += 8;
      } else if (v.kind == Scalar::Float) {
        std::memcpy(&v.f, p, 8);
        p += 8;
      } else if (v.kind == Scalar::Str) {
        const std::size_t n = read_size(p);
        v.s = std::string_view(p, n);
        p += n;
      }
      out.insert(value::SmallString(key), v.property());
    }
    return out;
  }
};

// Reads `line` into `r` (cleared first by the caller); false when the line is not of the common shape.
bool scan_common_record(std::string_view line, FastRecord& r);

}  // namespace marrowvine::io::graphson
