// The typed value codec: GraphSON 3.0 and 2.0 typed values and untyped 1.0 values read, 3.0 written.
#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "io/graphson/graphson_common.hpp"
#include "value/depth.hpp"
#include "value/number.hpp"
#include "value/uuid.hpp"

namespace marrowvine::io::graphson {

namespace {

// Turns parsed JSON values into property values and ids, and property values back into typed JSON
// text. decode_value walks a value, hands an @type object to decode_typed, and both recurse
// through decode_list until a value or a skip comes out; decode_property adds a depth limit. A
// skip met at any level is passed up unchanged, so one bad item drops the whole property rather
// than leaving a hole in it. decode_id takes its own path, because an id ends as text or as none.
// write_typed goes the other way, appending to the caller's string.
constexpr std::size_t kPropertyDepth = 128;

constexpr std::string_view kTypedShape = "an @type object must have exactly the keys @type and @value";
constexpr std::string_view kIntPayload = "an integer type needs an integer payload";
constexpr std::string_view kFloatPayload = "a floating-point type needs a number payload";
constexpr std::string_view kUuidPayload = "g:UUID needs a canonical UUID string";
constexpr std::string_view kCharPayload = "gx:Char needs a string payload";
constexpr std::string_view kListPayload = "g:List/g:Set need an array payload";
constexpr std::string_view kMapPayload = "g:Map needs an array payload";
constexpr std::string_view kMapEven = "g:Map needs an even number of items";
constexpr std::string_view kMapKey = "a g:Map key must be a string";
constexpr std::string_view kTooDeep = "the value is nested too deeply";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Expects the tag without its prefix and compares case exactly, so g:Date and gx:Instant both
// match.
bool is_date_time_name(std::string_view name) {
  static constexpr std::string_view names[] = {
      "Date",       "Year",       "Period",        "Instant",       "Calendar",      "TimeZone",
      "Duration",   "MonthDay",   "Timestamp",     "LocalDate",     "LocalTime",     "YearMonth",
      "OffsetTime", "ZoneOffset", "LocalDateTime", "ZonedDateTime", "OffsetDateTime"};
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// The typed form of an object's entries: the tag and the payload, untyped (none), or a skip.
struct Split {
  bool typed = false;
  std::optional<ValueSkip> skip;
  std::string tag;
  PhysicalValue payload;
};

// Leaves the entries untouched when there is no @type, since decode_value then reads them as a
// plain map. With an @type the payload is moved out, and they must not be read as a map
// afterwards.
Split split_typed(std::vector<PhysicalEntry>& entries) {
  Split out;
  bool has_type = false;
  for (const auto& e : entries)
    if (e.key.view() == "@type") has_type = true;
  if (!has_type) return out;
  // With exactly two entries, finding both keys proves there is no third. Two @type entries pass
  // this count, but then no payload is found and the later check refuses them.
  if (entries.size() != 2) {
    out.skip = malformed(kTypedShape);
    return out;
  }
  bool have_tag = false, have_payload = false;
  for (auto& e : entries) {
    if (e.key.view() == "@type") {
      if (e.value.kind == Kind::Str) {
        out.tag = std::string(e.value.str.view());
        have_tag = true;
      }
    } else if (e.key.view() == "@value") {
      out.payload = std::move(e.value);
      have_payload = true;
    }
  }
  if (!have_tag || !have_payload) {
    out.skip = malformed(kTypedShape);
    return out;
  }
  out.typed = true;
  return out;
}

}  // namespace

Decoded decode_list(std::vector<PhysicalValue> items) {
  value::PropertyArray out;
  out.reserve(items.size());
  for (auto& item : items) {
    auto d = decode_value(std::move(item));
    if (!d) return d;
    out.push_back(std::move(*d));
  }
  return ElementProperty::array(std::move(out));
}

Decoded decode_value(PhysicalValue v) {
  switch (v.kind) {
    case Kind::Null: return ElementProperty::null();
    case Kind::Bool: return ElementProperty::boolean(v.b);
    case Kind::Int: return ElementProperty::integer(v.i);
    case Kind::Float: return ElementProperty::floating(positive_zero(v.f));
    case Kind::Str: return ElementProperty::string(v.str.view());
    case Kind::Array: return decode_list(std::move(v.array));
    case Kind::Object: {
      Split s = split_typed(v.object);
      // A skip also has typed false, so without this test first a malformed typed object would be
      // decoded as a plain map.
      if (s.skip) return skip(std::move(*s.skip));
      if (s.typed) return decode_typed(s.tag, std::move(s.payload));
      PropertyMap map(v.object.size());
      for (auto& e : v.object) {
        auto d = decode_value(std::move(e.value));
        if (!d) return d;
        map.insert(value::SmallString(e.key.view()), std::move(*d));
      }
      return ElementProperty::property_map(std::move(map));
    }
  }
  return ElementProperty::null();
}

// Both prefixes lead to the same names: gx:Int32 decodes as g:Int32 does. Each branch checks the
// payload's kind before reading it, as the kind tells which field holds the data.
Decoded decode_typed(std::string_view tag, PhysicalValue payload) {
  if (!tag.starts_with("g:") && !tag.starts_with("gx:"))
    return skip(ValueSkip{note_kind(NoteTag::SkippedUnsupportedType, std::string(tag)), std::nullopt});
  const std::string_view name = tag.substr(tag.rfind(':') + 1);
  if (is_date_time_name(name))
    return skip(ValueSkip{note_kind(NoteTag::SkippedDateTime, std::string(tag)), std::nullopt});
  // These all become the one integer kind, so a value read as g:Int32 is written back as g:Int64.
  // A float or string payload is malformed, not converted.
  if (name == "Byte" || name == "Int16" || name == "Int32" || name == "Int64" || name == "BigInteger") {
    if (payload.kind != Kind::Int) return skip(malformed(kIntPayload));
    return ElementProperty::integer(payload.i);
  }
  if (name == "Double" || name == "Float") {
    // A whole double may be spelled without a point and then arrives as Int. Magnitudes above 2^53
    // may round here.
    if (payload.kind == Kind::Int) return ElementProperty::floating(double(payload.i));
    if (payload.kind == Kind::Float) return ElementProperty::floating(positive_zero(payload.f));
    // JSON numbers cannot express these three, so they come as strings, in the spelling
    // write_typed uses. Another string falls through to the malformed result.
    if (payload.kind == Kind::Str) {
      const auto s = payload.str.view();
      if (s == "NaN") return ElementProperty::floating(std::nan(""));
      if (s == "Infinity") return ElementProperty::floating(HUGE_VAL);
      if (s == "-Infinity") return ElementProperty::floating(-HUGE_VAL);
    }
    return skip(malformed(kFloatPayload));
  }
  if (name == "UUID") {
    if (payload.kind != Kind::Str) return skip(malformed(kUuidPayload));
    auto u = value::uuid::parse_canonical(ascii_lower(payload.str.view()));
    if (!u) return skip(malformed(kUuidPayload));
    return ElementProperty::uuid(*u);
  }
  if (name == "Char") {
    if (payload.kind != Kind::Str) return skip(malformed(kCharPayload));
    return ElementProperty::string(payload.str.view());
  }
  // A set becomes an ordinary array: order and repeated items stay, and it is written back as
  // g:List.
  if (name == "List" || name == "Set") {
    if (payload.kind != Kind::Array) return skip(malformed(kListPayload));
    return decode_list(std::move(payload.array));
  }
  if (name == "Map") {
    if (payload.kind != Kind::Array) return skip(malformed(kMapPayload));
    auto& items = payload.array;
    // The items alternate key and value: ["a", 1, "b", 2] is four items and two entries. An odd
    // count must be refused before the loop, where items[i + 1] would run past the end for the
    // last key.
    if (items.size() % 2 != 0) return skip(malformed(kMapEven));
    PropertyMap map(items.size() / 2);
    for (std::size_t i = 0; i < items.size(); i += 2) {
      // A typed key such as gx:Char is accepted, since only the decoded result has to be a string.
      auto key = decode_value(std::move(items[i]));
      if (!key) return key;
      if (!key->is_string()) return skip(malformed(kMapKey));
      auto val = decode_value(std::move(items[i + 1]));
      if (!val) return val;
      map.insert(key->str(), std::move(*val));
    }
    return ElementProperty::property_map(std::move(map));
  }
  // A known prefix with a name no branch took, such as g:Vertex, gets the same note as a foreign
  // prefix, with the full tag in it.
  return skip(ValueSkip{note_kind(NoteTag::SkippedUnsupportedType, std::string(tag)), std::nullopt});
}

Decoded decode_property(PhysicalValue v) {
  auto d = decode_value(std::move(v));
  if (!d) return d;
  // Measured on the decoded value, where the @type wrapper objects are gone, so they do not count
  // as levels of their own.
  if (value::depth::property_exceeds_depth(*d, kPropertyDepth)) return skip(malformed(kTooDeep));
  return d;
}

// Text for ids, not for JSON: infinities are inf and -inf here, whereas write_typed writes
// Infinity and -Infinity in quotes.
std::string float_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string out;
  (void)value::physical::write_float(out, x);
  return out;
}

std::string json_text(const PhysicalValue& v) {
  std::string out;
  // A failed write gives an empty string, never the part already written.
  if (!value::physical::write_json(v, out)) return {};
  return out;
}

// A typed and an untyped id give the same text: 7 and {"@type":"g:Int64","@value":7} both become
// 7. No result means a null or an @type object of the wrong shape.
std::optional<std::string> decode_id(const PhysicalValue& v) {
  switch (v.kind) {
    case Kind::Null: return std::nullopt;
    case Kind::Bool: return std::string(v.b ? "true" : "false");
    case Kind::Int: return decimal(v.i);
    case Kind::Float: return float_text(v.f);
    case Kind::Str: return std::string(v.str.view());
    case Kind::Array: return json_text(v);
    case Kind::Object: break;
  }
  bool has_type = false;
  for (const auto& e : v.object)
    if (e.key.view() == "@type") has_type = true;
  if (!has_type) return json_text(v);
  if (v.object.size() != 2) return std::nullopt;
  const PhysicalValue* tag = nullptr;
  const PhysicalValue* payload = nullptr;
  for (const auto& e : v.object) {
    if (e.key.view() == "@type") {
      if (e.value.kind == Kind::Str) tag = &e.value;
    } else if (e.key.view() == "@value") {
      payload = &e.value;
    }
  }
  if (tag == nullptr || payload == nullptr) return std::nullopt;
  switch (payload->kind) {
    case Kind::Int: return decimal(payload->i);
    case Kind::Float: return float_text(payload->f);
    case Kind::Str: {
      const std::string_view t = tag->str.view();
      // Unlike decode_typed this asks for no g: or gx: prefix, and a tag without a colon is taken
      // whole. The tag matters only for lowering UUIDs, so that one UUID in two cases stays one
      // id.
      const auto colon = t.rfind(':');
      const std::string_view name = colon == std::string_view::npos ? t : t.substr(colon + 1);
      if (name == "UUID") return ascii_lower(payload->str.view());
      return std::string(payload->str.view());
    }
    case Kind::Object: {
      const PhysicalValue* rel = nullptr;
      for (const auto& e : payload->object)
        if (e.key.view() == "relationId") rel = &e.value;
      // An id object with a string relationId is reduced to that string; otherwise the payload
      // becomes JSON text without its tag.
      if (rel != nullptr && rel->kind == Kind::Str) return std::string(rel->str.view());
      return json_text(*payload);
    }
    default: return json_text(*payload);
  }
}

// Null, strings and booleans are written bare, as JSON already tells them apart; the other kinds
// but compressed text get a tag. The list [1, true] becomes
// {"@type":"g:List","@value":[{"@type":"g:Int64","@value":1},true]}. On failure out keeps what was
// appended so far.
std::expected<void, PhysicalError> write_typed(const ElementProperty& v, std::string& out) {
  using value::PropertyKind;
  switch (v.kind()) {
    case PropertyKind::Null: out += "null"; return {};
    case PropertyKind::String: return value::physical::write_json_string(out, v.str().view());
    case PropertyKind::Boolean: out += v.boolean_value() ? "true" : "false"; return {};
    case PropertyKind::Number: {
      const auto& n = v.number();
      if (n.is_int()) {
        out += R"({"@type":"g:Int64","@value":)";
        out += decimal(n.as_int());
        out += '}';
        return {};
      }
      const double x = n.as_float();
      out += R"({"@type":"g:Double","@value":)";
      if (std::isnan(x)) {
        out += "\"NaN\"";
      } else if (std::isinf(x)) {
        out += x > 0 ? "\"Infinity\"" : "\"-Infinity\"";
      } else if (auto w = value::physical::write_float(out, x); !w) {
        return w;
      }
      out += '}';
      return {};
    }
    case PropertyKind::Uuid: {
      char text[36];
      value::uuid::format_canonical_into(v.uuid_value(), text);
      out += R"({"@type":"g:UUID","@value":")";
      // The canonical form is 32 hex digits and 4 hyphens; the array has no room for a terminator,
      // so the length is given.
      out.append(text, 36);
      out += "\"}";
      return {};
    }
    case PropertyKind::Array: {
      out += R"({"@type":"g:List","@value":[)";
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += ',';
        first = false;
        if (auto w = write_typed(item, out); !w) return w;
      }
      out += "]}";
      return {};
    }
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: {
      // Vertex and edge references are written through their map and read back as plain maps. Keys
      // and values alternate in one flat array: {a: true, b: null} gives ["a",true,"b",null].
      out += R"({"@type":"g:Map","@value":[)";
      bool first = true;
      for (const auto& e : v.map()) {
        if (!first) out += ',';
        first = false;
        if (auto w = value::physical::write_json_string(out, e.key.view()); !w) return w;
        out += ',';
        if (auto w = write_typed(e.value, out); !w) return w;
      }
      out += "]}";
      return {};
    }
    case PropertyKind::ValueMap: {
      out += R"({"@type":"g:Map","@value":[)";
      bool first = true;
      for (const auto& e : v.vmap()) {
        if (!first) out += ',';
        first = false;
        // Keys here are values themselves and keep their tags. decode_typed takes such a map back
        // only when every key decodes to a string.
        if (auto w = write_typed(e.key, out); !w) return w;
        out += ',';
        if (auto w = write_typed(e.value, out); !w) return w;
      }
      out += "]}";
      return {};
    }
    case PropertyKind::Compressed:
      return v.compressed_text().with_text(
          [&](std::string_view text) { return value::physical::write_json_string(out, text); });
  }
  return {};
}

error::IOError physical_to_io(const PhysicalError& e) {
  error::OsError source;
  source.text = e.to_string();
  return error::IOError(error::IOError::FileWrite{"<GraphSON output>", std::move(source)});
}

}  // namespace marrowvine::io::graphson
