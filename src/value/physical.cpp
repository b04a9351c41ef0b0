/*
 * Converts stored properties and parsed JSON into a plain value tree, turns such trees back into
 * properties, and writes them as JSON text. Two writers, compact and general, share one recursive
 * walk and differ in how they spell floats and strings and in the error they report. The tagged
 * form walks maps and arrays of properties itself and hands the remaining kinds, UUIDs aside, to
 * the general writer after lowering them. Trees may borrow text from their source, so the source
 * must outlive them. Writers append to the caller's string, and a failure leaves there what was
 * already written.
 */
#include "value/physical.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "value/depth.hpp"
#include "value/value_type.hpp"

namespace marrowvine::value {

PhysicalValue PhysicalValue::make_array(std::vector<PhysicalValue> items) {
  PhysicalValue p;
  p.kind = Kind::Array;
  p.array = std::move(items);
  return p;
}

PhysicalValue PhysicalValue::make_object(std::vector<PhysicalEntry> entries) {
  PhysicalValue p;
  p.kind = Kind::Object;
  p.object = std::move(entries);
  return p;
}

// Kinds must match, so the integer 1 and the float 1.0 differ. Floats follow the language's rule:
// NaN is unequal to itself, and 0.0 equals -0.0. Borrowed and owned texts compare by content.
bool operator==(const PhysicalValue& a, const PhysicalValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case PhysicalValue::Kind::Null: return true;
    case PhysicalValue::Kind::Bool: return a.b == b.b;
    case PhysicalValue::Kind::Int: return a.i == b.i;
    case PhysicalValue::Kind::Float: return a.f == b.f;
    case PhysicalValue::Kind::Str: return a.str.view() == b.str.view();
    case PhysicalValue::Kind::Array: {
      if (a.array.size() != b.array.size()) return false;
      depth::WalkGuard guard;
      for (std::size_t i = 0; i < a.array.size(); ++i)
        if (!(a.array[i] == b.array[i])) return false;
      return true;
    }
    case PhysicalValue::Kind::Object: {
      if (a.object.size() != b.object.size()) return false;
      depth::WalkGuard guard;
      // Entries are compared by position, so two objects with the same entries in a different
      // order are unequal.
      for (std::size_t i = 0; i < a.object.size(); ++i)
        if (a.object[i].key.view() != b.object[i].key.view() || !(a.object[i].value == b.object[i].value)) return false;
      return true;
    }
  }
  return false;
}

namespace {
void write_nonfinite_name(std::string& out, double v) {
  // NaN has to be tested first: v < 0 is false for it, so it would otherwise be named "inf".
  if (std::isnan(v)) out.append("NaN");
  else out.append(v < 0 ? "-inf" : "inf");
}
}  // namespace

std::string PhysicalError::to_string() const {
  switch (kind) {
    case Kind::NonFiniteFloat: {
      std::string s = "non-finite float (";
      write_nonfinite_name(s, value);
      s.append(") cannot be represented in JSON");
      return s;
    }
    case Kind::UnsignedTooLarge: return "u64 (" + std::to_string(unsigned_value) + ") exceeding i64::MAX";
    case Kind::WriteFailed: return "failed to write JSON output";
  }
  return "failed to write JSON output";
}

namespace physical {

namespace {
// These have static storage, so entries can borrow them without any lifetime concern.
constexpr std::string_view kAtType = "@type";
constexpr std::string_view kAtValue = "@value";
}  // namespace

namespace {

// `lower`; when `unreadable` is given, a compressed string whose bytes do not decode sets it
// (the value still lowers, as the empty text).
PhysicalValue lower_impl(const ElementProperty& value, bool* unreadable) {
  switch (value.kind()) {
    case PropertyKind::Null: return PhysicalValue::null();
    case PropertyKind::String: return PhysicalValue::string(PhysText::borrowed(value.str().view()));
    case PropertyKind::Number:
      return value.number().is_int() ? PhysicalValue::integer(value.number().as_int())
                                     : PhysicalValue::floating(value.number().as_float());
    case PropertyKind::Boolean: return PhysicalValue::boolean(value.boolean_value());
    // The formatted text exists only as a temporary, so the tree must own it, unlike a plain
    // string, which is borrowed from the property.
    case PropertyKind::Uuid: return PhysicalValue::string(PhysText::owned(uuid::format_canonical(value.uuid_value()).str()));
    case PropertyKind::Compressed: {
      if (unreadable == nullptr) return PhysicalValue::string(PhysText::owned(value.compressed_text().text().str()));
      auto text = value.compressed_text().try_text();
      // The flag is set but never cleared, so one bad string deep in a nested value is still seen
      // by the caller after the whole walk.
      if (!text) *unreadable = true;
      return PhysicalValue::string(PhysText::owned(text ? text->str() : std::string()));
    }
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    // Vertex and edge references lower to a plain object of their map; nothing in the result marks
    // them as references.
    case PropertyKind::EdgeRef: {
      depth::WalkGuard guard;
      std::vector<PhysicalEntry> entries;
      entries.reserve(value.map().size());
      for (const auto& e : value.map()) entries.push_back(PhysicalEntry{PhysText::borrowed(e.key.view()), lower_impl(e.value, unreadable)});
      return PhysicalValue::make_object(std::move(entries));
    }
    case PropertyKind::Array: {
      depth::WalkGuard guard;
      std::vector<PhysicalValue> items;
      items.reserve(value.items().size());
      for (const auto& e : value.items()) items.push_back(lower_impl(e, unreadable));
      return PhysicalValue::make_array(std::move(items));
    }
    case PropertyKind::ValueMap: {
      depth::WalkGuard guard;
      std::vector<PhysicalValue> flat;
      flat.reserve(2 * value.vmap().size());
      for (const auto& e : value.vmap()) {
        // Keys here are full properties, which a JSON object key cannot hold, so keys and values
        // alternate in one array. The map 1 to "a", 2 to "b" becomes
        // {"@type":"g:Map","@value":[1,"a",2,"b"]}.
        flat.push_back(lower_impl(e.key, unreadable));
        flat.push_back(lower_impl(e.value, unreadable));
      }
      std::vector<PhysicalEntry> entries;
      entries.push_back(PhysicalEntry{PhysText::borrowed(kAtType), PhysicalValue::string(PhysText::borrowed("g:Map"))});
      entries.push_back(PhysicalEntry{PhysText::borrowed(kAtValue), PhysicalValue::make_array(std::move(flat))});
      return PhysicalValue::make_object(std::move(entries));
    }
  }
  return PhysicalValue::null();
}

}  // namespace

PhysicalValue lower(const ElementProperty& value) { return lower_impl(value, nullptr); }

// Not a full inverse of lower: a lowered UUID comes back as a string, and a "g:Map" object as a
// property map with the keys "@type" and "@value".
ElementProperty lift_untyped(PhysicalValue value) {
  switch (value.kind) {
    case PhysicalValue::Kind::Null: return ElementProperty();
    case PhysicalValue::Kind::Bool: return ElementProperty::boolean(value.b);
    case PhysicalValue::Kind::Int: return ElementProperty::integer(value.i);
    // The comparison is also true for -0.0, so a negative zero is stored as plain 0.0.
    case PhysicalValue::Kind::Float: return ElementProperty::floating(value.f == 0.0 ? 0.0 : value.f);
    case PhysicalValue::Kind::Str: return ElementProperty::string(value.str.view());
    case PhysicalValue::Kind::Array: {
      depth::WalkGuard guard;
      PropertyArray items;
      items.reserve(value.array.size());
      for (auto& e : value.array) items.push_back(lift_untyped(std::move(e)));
      return ElementProperty::array(std::move(items));
    }
    case PhysicalValue::Kind::Object: {
      depth::WalkGuard guard;
      PropertyMap map(value.object.size());
      for (auto& e : value.object) map.insert(SmallString(e.key.view()), lift_untyped(std::move(e.value)));
      return ElementProperty::property_map(std::move(map));
    }
  }
  return ElementProperty();
}

std::expected<PhysicalValue, PhysicalError> from_parsed_json(const ParsedJson& document) {
  switch (document.kind) {
    case ParsedJson::Kind::Null: return PhysicalValue::null();
    case ParsedJson::Kind::Bool: return PhysicalValue::boolean(document.boolean);
    case ParsedJson::Kind::Number:
      switch (document.number_form) {
        case ParsedJson::NumberForm::PosInt:
          // Only the non-negative form can exceed the range. 9223372036854775807 passes and
          // 9223372036854775808 is refused; without this check the cast would turn it into a
          // negative number.
          if (document.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(PhysicalError{PhysicalError::Kind::UnsignedTooLarge, 0.0, document.unsigned_value});
          return PhysicalValue::integer(static_cast<std::int64_t>(document.unsigned_value));
        case ParsedJson::NumberForm::NegInt: return PhysicalValue::integer(document.signed_value);
        case ParsedJson::NumberForm::Float: return PhysicalValue::floating(document.float_value);
      }
      return PhysicalValue::floating(document.float_value);
    case ParsedJson::Kind::String: return PhysicalValue::string(PhysText::borrowed(document.text));
    case ParsedJson::Kind::Array: {
      depth::WalkGuard guard;
      std::vector<PhysicalValue> items;
      items.reserve(document.array.size());
      for (const auto& e : document.array) {
        auto item = from_parsed_json(e);
        // The first refusal at any depth ends the conversion, and the items built so far are
        // dropped.
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
      }
      return PhysicalValue::make_array(std::move(items));
    }
    case ParsedJson::Kind::Object: {
      depth::WalkGuard guard;
      std::vector<PhysicalEntry> entries;
      entries.reserve(document.object.size());
      for (const auto& [key, e] : document.object) {
        auto item = from_parsed_json(e);
        if (!item) return std::unexpected(item.error());
        // The key is borrowed from the document like the string values, so the document must stay
        // alive and unchanged while the tree is in use.
        entries.push_back(PhysicalEntry{PhysText::borrowed(key), std::move(*item)});
      }
      return PhysicalValue::make_object(std::move(entries));
    }
  }
  return PhysicalValue::null();
}

std::expected<ElementProperty, LiftError> lift_declared(ElementProperty value, const DeclaredType& node) {
  // Null is accepted before the declared type is consulted, so whether null is allowed has to be
  // decided by the caller.
  if (value.is_null()) return value;
  auto converted = node.coerce(std::move(value));
  if (!converted)
    return std::unexpected(LiftError{LiftError::Kind::Refused, node.non_null_type_name(), std::string(converted.error().second)});
  // A coercion that succeeds may still yield a value outside the declared type, so the result is
  // checked again. Refused carries the coercion's reason, Mismatch the name of the type that was
  // produced.
  if (!node.conforms_to(*converted))
    return std::unexpected(LiftError{LiftError::Kind::Mismatch, node.non_null_type_name(), types::value_type_name(*converted)});
  return std::move(*converted);
}

std::expected<void, PhysicalError> write_float(std::string& out, double v) {
  // The test precedes any output, so a refusal appends nothing. The error carries the float so
  // that its message can name it.
  if (!std::isfinite(v)) return std::unexpected(PhysicalError{PhysicalError::Kind::NonFiniteFloat, v, 0});
  floattext::write_json_positional(out, v);
  return {};
}

namespace {

// A JSON string literal. The two writers differ only in backspace and form feed: the compact
// writer spells them \u0008 and \u000c, the general writer \b and \f.
void append_json_string(std::string& out, std::string_view text, bool short_bf) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and fall below 0x20; as it
    // is, UTF-8 sequences pass through unchanged.
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Plain bytes are copied in runs: `run` marks the first byte not yet written. For a"b the
    // quote at index 1 flushes a, moves `run` to 2 and writes the escape; the append after the
    // loop writes b.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b':
      case '\f':
        if (short_bf) {
          out.append(c == '\b' ? "\\b" : "\\f");
          break;
        }
        [[fallthrough]];
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

// Writes null, a bool or an integer, the kinds every JSON writer here spells alike;
// false for any other kind.
bool append_json_scalar(const PhysicalValue& value, std::string& out) {
  switch (value.kind) {
    case PhysicalValue::Kind::Null: out.append("null"); return true;
    case PhysicalValue::Kind::Bool: out.append(value.b ? "true" : "false"); return true;
    case PhysicalValue::Kind::Int: {
      // The longest int64 text has 20 characters, so the conversion cannot run out of room and its
      // error code need not be read. No terminator is written, hence the append up to r.ptr.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, value.i);
      out.append(buf, r.ptr);
      return true;
    }
    default: return false;
  }
}

void newline_indent(std::string& out, std::string_view indent, std::size_t level) {
  out.push_back('\n');
  for (std::size_t i = 0; i < level; ++i) out.append(indent);
}

// What the JSON writers here spell alike: the plain scalars, and arrays and objects item by item,
// on one line or, with an `indent`, one item a line. Floats and texts are each writer's own:
// `leaf.number` writes a float (and may refuse it), `leaf.text` a string or a key.
template <class Leaf>
auto walk_json(const PhysicalValue& value, std::string& out, const Leaf& leaf, const std::string_view* indent,
               std::size_t level) -> decltype(leaf.number(out, 0.0)) {
  if (append_json_scalar(value, out)) return {};
  switch (value.kind) {
    case PhysicalValue::Kind::Float: return leaf.number(out, value.f);
    case PhysicalValue::Kind::Str: leaf.text(out, value.str.view()); return {};
    case PhysicalValue::Kind::Array: {
      depth::WalkGuard guard;
      out.push_back('[');
      for (std::size_t i = 0; i < value.array.size(); ++i) {
        if (i) out.push_back(',');
        // Items stand one level deeper than their brackets: the array [1] at level 0 with a
        // two-space indent puts 1 after two spaces and the closing bracket at the margin.
        if (indent) newline_indent(out, *indent, level + 1);
        if (auto r = walk_json(value.array[i], out, leaf, indent, level + 1); !r) return r;
      }
      // An empty array stays [] even when indenting, and an empty object below likewise stays {}.
      if (indent && !value.array.empty()) newline_indent(out, *indent, level);
      out.push_back(']');
      return {};
    }
    case PhysicalValue::Kind::Object: {
      depth::WalkGuard guard;
      out.push_back('{');
      for (std::size_t i = 0; i < value.object.size(); ++i) {
        if (i) out.push_back(',');
        if (indent) newline_indent(out, *indent, level + 1);
        leaf.text(out, value.object[i].key.view());
        out.append(indent ? ": " : ":");
        if (auto r = walk_json(value.object[i].value, out, leaf, indent, level + 1); !r) return r;
      }
      if (indent && !value.object.empty()) newline_indent(out, *indent, level);
      out.push_back('}');
      return {};
    }
    case PhysicalValue::Kind::Null:
    case PhysicalValue::Kind::Bool:
    case PhysicalValue::Kind::Int: break;  // the plain scalars, written above
  }
  return {};
}

// The compact writer's leaves: shortest round-trip floats (none for a non-finite one) and texts
// escaped only where JSON needs it.
struct CompactLeaf {
  std::expected<void, PhysicalError> number(std::string& out, double v) const { return write_float(out, v); }
  void text(std::string& out, std::string_view t) const { append_json_string(out, t, false); }
};

}  // namespace

// Adds the surrounding quotes and reports no error, since any byte is either copied or escaped.
std::expected<void, PhysicalError> write_json_string(std::string& out, std::string_view text) {
  append_json_string(out, text, false);
  return {};
}

std::expected<void, PhysicalError> write_json(const PhysicalValue& value, std::string& out) {
  return walk_json(value, out, CompactLeaf{}, nullptr, 0);
}

std::expected<std::string, PhysicalError> to_json_text(const ElementProperty& value) {
  std::string out;
  bool unreadable = false;
  PhysicalValue lowered = lower_impl(value, &unreadable);
  // Text that cannot be read is not written as an empty string.
  if (unreadable) return std::unexpected(PhysicalError{PhysicalError::Kind::WriteFailed, 0.0, 0});
  if (auto r = write_json(lowered, out); !r) return std::unexpected(r.error());
  return out;
}

// A text at the top level is shown bare, but inside an array or map it is quoted as JSON. A UUID
// lowers to a text, so it is bare too.
SmallString to_display_text(const ElementProperty& value) {
  // Covers only a float that is the whole value. One nested in an array makes write_json fail
  // below, and the error message becomes the display text.
  if (value.is_number() && value.number().is_float() && !std::isfinite(value.number().as_float())) {
    std::string s;
    write_nonfinite_name(s, value.number().as_float());
    return SmallString(s);
  }
  if (value.kind() == PropertyKind::VertexRef || value.kind() == PropertyKind::EdgeRef) {
    std::string s = value.kind() == PropertyKind::VertexRef ? "v[" : "e[";
    // A reference with "id" 7 shows as v[7] or e[7]; without an "id" entry the brackets stay
    // empty.
    if (const ElementProperty* id = value.map().get("id")) s.append(to_display_text(*id).view());
    s.push_back(']');
    return SmallString(s);
  }
  PhysicalValue p = lower(value);
  if (p.kind == PhysicalValue::Kind::Str) return SmallString(p.str.view());
  std::string out;
  if (auto r = write_json(p, out); !r) return SmallString(r.error().to_string());
  return SmallString(out);
}

// ---- the general JSON writer ----

namespace {

void general_string(std::string& out, std::string_view text) { append_json_string(out, text, true); }

// How the writer meets a float JSON has no number for.
enum class NonFinite : bool { Refused, Typed };

// The typed double of the GraphSON form: the change set of a write that stored a NaN still has
// to be shown, and this form reads back as the same float.
void typed_non_finite(std::string& out, double v) {
  // Call only with a non-finite float: the sign test below would name a finite one as an infinity.
  // These names differ from the "inf" and "-inf" used in messages.
  out.append("{\"@type\":\"g:Double\",\"@value\":");
  out.append(std::isnan(v) ? "\"NaN\"" : v > 0 ? "\"Infinity\"" : "\"-Infinity\"");
  out.push_back('}');
}

// The general writer's leaves: its own float form, and a non-finite float refused or written typed.
struct GeneralLeaf {
  NonFinite non_finite;
  std::expected<void, WriterError> number(std::string& out, double v) const {
    // Non-finite floats are settled here, so write_json_general receives finite ones only.
    if (!std::isfinite(v)) {
      if (non_finite == NonFinite::Refused) return std::unexpected(WriterError{});
      typed_non_finite(out, v);
      return {};
    }
    floattext::write_json_general(out, v);
    return {};
  }
  void text(std::string& out, std::string_view t) const { general_string(out, t); }
};

// Refusing is the default, which both public serializers rely on; the tagged form asks for Typed.
std::expected<void, WriterError> general(const PhysicalValue& value, std::string& out, const std::string_view* indent,
                                         std::size_t level, NonFinite non_finite = NonFinite::Refused) {
  return walk_json(value, out, GeneralLeaf{non_finite}, indent, level);
}

}  // namespace

// On failure the caller has to discard what was appended: [1,NaN] stops with "[1," already in
// `out`.
std::expected<void, WriterError> serialize(const PhysicalValue& value, std::string& out) {
  return general(value, out, nullptr, 0);
}

std::expected<void, WriterError> serialize_pretty(const PhysicalValue& value, std::string& out, std::string_view indent) {
  // The walk keeps a pointer to this parameter, which lives until the call returns.
  return general(value, out, &indent, 0);
}

// Writes the bare object and does not look for an "@type" key among its own entries;
// serialize_tagged does that for a map before calling here. The two call each other for nested
// maps.
std::expected<void, WriterError> serialize_tagged_entries(const PropertyMap& map, std::string& out) {
  depth::WalkGuard guard;
  out.push_back('{');
  bool first = true;
  for (const auto& e : map) {
    if (!first) out.push_back(',');
    first = false;
    general_string(out, e.key.view());
    out.push_back(':');
    if (auto r = serialize_tagged(e.value, out); !r) return r;
  }
  out.push_back('}');
  return {};
}

std::expected<void, WriterError> serialize_tagged(const ElementProperty& value, std::string& out) {
  switch (value.kind()) {
    case PropertyKind::Uuid: {
      char buf[36];
      // Exactly 36 characters without a terminator, so the append names the length. Hex digits and
      // hyphens need no escaping.
      uuid::format_canonical_into(value.uuid_value(), buf);
      out.append("{\"@type\":\"g:UUID\",\"@value\":\"");
      out.append(buf, 36);
      out.append("\"}");
      return {};
    }
    case PropertyKind::PropertyMap:
      // A stored map that has its own "@type" key would read like a tag, so it is wrapped:
      // {"@type":"x"} becomes {"@type":"marrowvine:Object","@value":{"@type":"x"}}.
      if (value.map().contains(kAtType)) {
        out.append("{\"@type\":\"marrowvine:Object\",\"@value\":");
        if (auto r = serialize_tagged_entries(value.map(), out); !r) return r;
        out.push_back('}');
        return {};
      }
      return serialize_tagged_entries(value.map(), out);
    case PropertyKind::Array: {
      depth::WalkGuard guard;
      out.push_back('[');
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        if (i) out.push_back(',');
        if (auto r = serialize_tagged(value.items()[i], out); !r) return r;
      }
      out.push_back(']');
      return {};
    }
    // References and value maps are lowered whole and leave the tagged recursion here, but a
    // non-finite float nested in them is still written typed.
    default: return general(lower(value), out, nullptr, 0, NonFinite::Typed);
  }
}

}  // namespace physical
}  // namespace marrowvine::value
