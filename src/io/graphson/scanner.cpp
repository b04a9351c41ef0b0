/*
 * Reads one line in a single forward pass, without building a JSON tree, and gives up with false
 * at the first thing outside the common shape. Each reading method starts at the cursor, skips
 * white space where JSON allows it and leaves the cursor behind what it took; nothing steps back,
 * so after a false the scan cannot be resumed. Ids, labels and keys in the record are views into
 * the line, which must outlive them, while edge properties are copied in encoded form into the
 * record's `codes`.
 */
#include "io/graphson/scanner.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.hpp"
#include "value/number.hpp"
#include "value/uuid.hpp"

namespace marrowvine::io::graphson {

namespace {

// The payloads of these types are all read as int64. A BigInteger beyond that range fails in
// full_int, which leaves the line to the general path.
bool fast_int_name(std::string_view n) {
  return n == "Int64" || n == "Int32" || n == "Int16" || n == "Byte" || n == "BigInteger";
}

class FastScan {
 public:
  explicit FastScan(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  // Members may come in any order, but each at most once: the has_ flags are tested before a
  // member is read, so flags left from an earlier line would make this one fail. Only "id" is
  // required, which is why an empty object is refused at once.
  bool record(FastRecord& r) {
    if (!eat('{') || eat('}')) return false;
    do {
      std::string_view key;
      if (!str(key) || !eat(':')) return false;
      if (key == "id") {
        if (r.has_id || !id(r.id)) return false;
        r.has_id = true;
      } else if (key == "label") {
        if (r.has_label || !str(r.label)) return false;
        r.has_label = true;
      } else if (key == "properties") {
        if (r.has_props || !vertex_props(r)) return false;
        r.has_props = true;
      } else if (key == "outE") {
        if (r.has_out || !edge_group(true, r)) return false;
        r.has_out = true;
      } else if (key == "inE") {
        if (r.has_in || !edge_group(false, r)) return false;
        r.has_in = true;
      } else {
        return false;
      }
    } while (eat(','));
    if (!eat('}')) return false;
    ws();
    // Anything but white space after the closing brace refuses the line.
    return p_ == end_ && r.has_id;
  }

 private:
  // `text` is the number as written. `i` is meaningful when `is_int` is set, `f` otherwise, and a
  // check-only read may leave both at zero.
  struct Num {
    bool is_int = false;
    std::int64_t i = 0;
    double f = 0.0;
    std::string_view text;
  };

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // Consumes `c` only when it comes next, so eat(',') can serve as a loop condition: a missing
  // comma ends the list, and the closing bracket is then demanded.
  bool eat(char c) {
    ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool at(char c) {
    ws();
    return p_ < end_ && *p_ == c;
  }
  // Does not look at what follows the word: "truex" passes here and fails at the caller's next
  // eat.
  bool lit(std::string_view word) {
    if (std::size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // A string without escapes or control characters.
  bool str(std::string_view& out) {
    // Because escapes are refused, the bytes between the quotes are the string itself and a view
    // of them is enough.
    ws();
    if (p_ >= end_ || *p_ != '"') return false;
    const char* s = ++p_;
#if defined(__SSE2__)
    // Sixteen bytes at a time to the first quote, backslash or control character.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    // The block is loaded only while 16 bytes remain, so nothing past the line is read. The loop
    // below takes the shorter tail.
    while (end_ - p_ >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash));
      // The unsigned maximum with 0x1F equals 0x1F exactly for bytes up to 0x1F. A signed
      // comparison would also catch the bytes of multi-byte UTF-8 characters, which are negative
      // as signed values.
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(chunk, control_max), control_max));
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0) {
        // The lowest set bit is the first hit: mask 0b1000 moves the cursor 3 bytes. The loop
        // below then decides whether it is the closing quote or a reason to refuse.
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      p_ += 16;
    }
#endif
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out = std::string_view(s, std::size_t(p_ - s));
        ++p_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      ++p_;
    }
    return false;
  }

  // The JSON reader's number rules; out-of-range numbers are left to it. `check_only` leaves the
  // value unread when it is sure to be in range.
  bool number(Num& n, bool check_only = false) {
    ws();
    const char* s = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* ds = p_;
    while (p_ < end_ && base::ascii::is_digit(*p_)) ++p_;
    // Refuses a lone "-" and leading zeros: "01" has two digits starting with 0, while "0" and
    // "0.5" pass.
    if (p_ == ds || (p_ - ds > 1 && *ds == '0')) return false;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      const char* f = ++p_;
      while (p_ < end_ && base::ascii::is_digit(*p_)) ++p_;
      if (p_ == f) return false;
      is_float = true;
    }
    bool has_exp = false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* e = p_;
      while (p_ < end_ && base::ascii::is_digit(*p_)) ++p_;
      if (p_ == e) return false;
      is_float = true;
      has_exp = true;
    }
    n.text = std::string_view(s, std::size_t(p_ - s));
    n.is_int = !is_float;
    if (check_only) {
      // Only the range is left to check, and short numbers are in range: 18 digits fit int64, and a
      // float without exponent below 300 digits neither overflows nor underflows.
      if (!is_float) return p_ - ds <= 18 || full_int(n);
      if (!has_exp && p_ - s < 300) return true;
    }
    if (!is_float) return full_int(n);
    // A number such as 1e400 is reported as out of range and refuses the line.
    auto r = std::from_chars(s, p_, n.f);
    return r.ec == std::errc() && r.ptr == p_ && !std::isinf(n.f);
  }

  bool full_int(Num& n) {
    const char* s = n.text.data();
    const char* e = s + n.text.size();
    auto r = std::from_chars(s, e, n.i);
    return r.ec == std::errc() && r.ptr == e;
  }
  // The members of {"@type": tag, "@value": ...} in either order, each once, then the closing
  // brace; `value` reads the payload.
  template <class ReadValue>
  bool tag_and_value(std::string_view& tag, ReadValue&& value) {
    // The caller has already consumed the opening brace. Two rounds with one flag per member mean
    // that both must be present, and a third member fails at the closing brace. `value` may run
    // before the tag is known, so callers store the payload and interpret it only after this
    // returns.
    bool have_tag = false, have_value = false;
    for (int k = 0; k < 2; ++k) {
      std::string_view key;
      if ((k == 1 && !eat(',')) || !str(key) || !eat(':')) return false;
      if (key == "@type" && !have_tag) {
        if (!str(tag)) return false;
        have_tag = true;
      } else if (key == "@value" && !have_value) {
        if (!value()) return false;
        have_value = true;
      } else {
        return false;
      }
    }
    return eat('}');
  }
  // An id whose text is a span of the line: a string, an integer, or a typed integer or string.
  bool id(std::string_view& out) {
    // The forms 3, "3" and {"@type": "g:Int64", "@value": 3} all give the text "3".
    ws();
    if (p_ >= end_) return false;
    if (*p_ == '"') return str(out);
    if (*p_ == '{') {
      ++p_;
      std::string_view tag, payload;
      bool payload_str = false;
      if (!tag_and_value(tag, [&] {
            payload_str = at('"');
            return payload_str ? str(payload) : int_text(payload);
          }))
        return false;
      if (payload_str) {
        // The type name is what follows the last colon, or the whole tag without one. Strings
        // tagged as UUID are left to the general path.
        const auto colon = tag.rfind(':');
        if ((colon == std::string_view::npos ? tag : tag.substr(colon + 1)) == "UUID") return false;
      }
      out = payload;
      return true;
    }
    return int_text(out);
  }

  // An integer whose decimal text is its own text ("-0" is not).
  bool int_text(std::string_view& out) {
    Num n;
    // "-0" would read as 0, whose text is "0". Leading zeros and a plus sign are already refused
    // by number, so any other integer is spelled the way it prints.
    if (!number(n) || !n.is_int || n.text == "-0") return false;
    out = n.text;
    return true;
  }

  // A property value of the common shape: a plain scalar or a typed integer or float.
  bool value(Scalar& out) {
    ws();
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"': out.kind = Scalar::Str; return str(out.s);
      case 't': out.kind = Scalar::True; return lit("true");
      case 'f': out.kind = Scalar::False; return lit("false");
      case 'n': out.kind = Scalar::Null; return lit("null");
      case '{': return typed(out);
      default: {
        Num n;
        if (!number(n)) return false;
        set_number(out, n);
        // Only floats need this: an integer "-0" has already become 0.
        if (out.kind == Scalar::Float) out.f = positive_zero(out.f);
        return true;
      }
    }
  }

  static void set_number(Scalar& out, const Num& n) {
    out.kind = n.is_int ? Scalar::Int : Scalar::Float;
    out.i = n.i;
    out.f = n.f;
  }

  // {"@type": an integer or floating-point tag, "@value": its payload}, in either order.
  bool typed(Scalar& out) {
    // value has seen the brace but not consumed it.
    ++p_;
    std::string_view tag, text;
    bool is_text = false;
    Num n;
    if (!tag_and_value(tag, [&] {
          is_text = at('"');
          return is_text ? str(text) : number(n);
        }))
      return false;
    if (!tag.starts_with("g:") && !tag.starts_with("gx:")) return false;
    // The prefix check guarantees a colon, so rfind finds one: "gx:BigInteger" gives "BigInteger".
    const std::string_view name = tag.substr(tag.rfind(':') + 1);
    if (fast_int_name(name)) {
      // An integer tag with a string or with 5.0 as payload goes to the general path.
      if (is_text || !n.is_int) return false;
      set_number(out, n);
      return true;
    }
    if (name != "Double" && name != "Float") return false;
    out.kind = Scalar::Float;
    if (!is_text) {
      // A whole number under a floating-point tag is widened, 3 becoming 3.0.
      out.f = n.is_int ? double(n.i) : positive_zero(n.f);
      return true;
    }
    if (text == "NaN") {
      out.f = std::nan("");
    } else if (text == "Infinity") {
      out.f = HUGE_VAL;
    } else if (text == "-Infinity") {
      out.f = -HUGE_VAL;
    } else {
      return false;
    }
    return true;
  }

  // Any JSON value, checked and passed over (members that are ignored).
  bool skip_value(int depth) {
    ws();
    // Callers start at depth 0, so a value nested more than 32 levels inside the skipped one
    // refuses the line. This also bounds the recursion.
    if (p_ >= end_ || depth > 32) return false;
    switch (*p_) {
      case '"': {
        std::string_view s;
        return str(s);
      }
      case 't': return lit("true");
      case 'f': return lit("false");
      case 'n': return lit("null");
      case '[':
        ++p_;
        if (eat(']')) return true;
        do {
          if (!skip_value(depth + 1)) return false;
        } while (eat(','));
        return eat(']');
      case '{':
        ++p_;
        if (eat('}')) return true;
        do {
          std::string_view k;
          if (!str(k) || !eat(':') || !skip_value(depth + 1)) return false;
        } while (eat(','));
        return eat('}');
      default: {
        Num n;
        return number(n, true);
      }
    }
  }

  // One vertex-property object with a "value" and no meta-properties.
  bool vp_element(ElementProperty& out) {
    if (!eat('{')) return false;
    bool has = false, meta = false;
    if (at('}')) return false;
    do {
      std::string_view key;
      if (!str(key) || !eat(':')) return false;
      if (key == "value") {
        Scalar v;
        if (has || !value(v)) return false;
        out = v.property();
        has = true;
      } else if (key == "properties") {
        // An empty "properties" object carries no meta-properties and is accepted; one with
        // members refuses the line.
        if (meta || !eat('{') || !eat('}')) return false;
        meta = true;
      } else if (!skip_value(0)) {
        return false;
      }
    } while (eat(','));
    return eat('}') && has;
  }

  bool vertex_props(FastRecord& r) {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    do {
      std::string_view key;
      if (!str(key) || !eat(':') || key == kMetaKey) return false;
      // Counted before the value is read, so keys with an empty array are included: {"a": [], "b":
      // [{"value": 1}]} gives 2 members but 1 entry in `props`.
      ++r.prop_members;
      ElementProperty v;
      if (at('[')) {
        ++p_;
        // In a do-while, continue jumps to the condition, so the comma after the empty array is
        // still consumed.
        if (eat(']')) continue;
        // With a second element the next character is a comma, not the bracket, and the line is
        // refused.
        if (!vp_element(v) || !eat(']')) return false;
      } else if (!at('{') || !vp_element(v)) {
        return false;
      }
      r.props.emplace_back(key, std::move(v));
    } while (eat(','));
    return eat('}');
  }

  // An edge's properties object, appended to `r.codes` encoded (PropCode).
  bool encode_props(FastRecord& r) {
    if (!eat('{')) return false;
    std::size_t count = 0;
    // The count stands before the members but is known only after them, so they are collected in
    // `scratch` first. {"w": 1} takes 12 bytes: count, key length, key, kind and 8 bytes of
    // number.
    r.scratch.clear();
    if (!eat('}')) {
      do {
        std::string_view key;
        Scalar v;
        if (!str(key) || !eat(':') || !value(v)) return false;
        ++count;
        PropCode::put(r.scratch, key, v);
      } while (eat(','));
      if (!eat('}')) return false;
    }
    PropCode::put_size(r.codes, count);
    r.codes += r.scratch;
    return true;
  }

  bool edge_group(bool is_out, FastRecord& r) {
    if (!eat('{')) return false;
    if (eat('}')) return true;
    // An edge in this vertex's outE names its far end in "inV", one in inE in "outV". The key for
    // the near end is passed over like any other member.
    const std::string_view other_key = is_out ? "inV" : "outV";
    do {
      std::string_view label;
      if (!str(label) || !eat(':') || !eat('[')) return false;
      if (eat(']')) continue;
      do {
        if (!eat('{') || at('}')) return false;
        FastEdge e;
        e.label = label;
        e.is_out = is_out;
        bool have_other = false, have_props = false;
        do {
          std::string_view key;
          if (!str(key) || !eat(':')) return false;
          if (key == "id") {
            if (e.has_id || !id(e.id)) return false;
            e.has_id = true;
          } else if (key == other_key) {
            if (have_other || !id(e.other)) return false;
            have_other = true;
          } else if (key == "properties") {
            if (have_props || !at('{')) return false;
            have_props = true;
            // Kept as an offset, since `codes` may reallocate as later edges are appended and a
            // view into it would dangle.
            e.code = r.codes.size();
            if (!encode_props(r)) return false;
            e.code_size = r.codes.size() - e.code;
            e.has_props = true;
          } else if (!skip_value(0)) {
            return false;
          }
        } while (eat(','));
        // The other end is required, whereas an id may be missing, which `has_id` records.
        if (!eat('}') || !have_other) return false;
        r.edges.push_back(e);
      } while (eat(','));
      if (!eat(']')) return false;
    } while (eat(','));
    return eat('}');
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// On false `r` may be partly filled, so its contents must not be used and it has to be cleared
// before the next line.
bool scan_common_record(std::string_view line, FastRecord& r) { return FastScan(line).record(r); }

}  // namespace marrowvine::io::graphson
