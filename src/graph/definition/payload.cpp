/*
 * Checks the names, folders and values that definitions may hold, and converts a saved query's
 * payload between its record form and its readable form. The two forms differ in "params":
 * query_fields() turns JSON text into a map through parse_json() and restore_uuid_defaults(), and
 * query_record_fields() turns the map back into text through json_text(). The name and folder
 * checks return the first problem as a phrase, or none, and leave it to the caller to build an
 * error around it. Reading failures are built by malformed(), which puts the field's path before
 * the reason. The functions keep no state between calls.
 */
#include "graph/definition/payload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "value/json_reader.hpp"
#include "value/uuid.hpp"

namespace marrowvine::graph::definition {

namespace {

// The reserved words of the script language; none may name a definition.
constexpr std::string_view kReserved[] = {
    "as",     "break",   "catch",     "const",   "continue", "do",        "else",       "export",   "false",
    "fn",     "for",     "global",    "if",      "import",   "in",        "let",        "loop",     "private",
    "return", "switch",  "this",      "throw",   "true",     "try",       "until",      "while",    "Fn",
    "call",   "curry",   "debug",     "eval",    "is_def_fn", "is_def_var", "is_shared", "print",   "type_of",
    "async",  "await",   "case",      "default", "exit",     "go",        "goto",       "is",       "match",
    "module", "new",     "nil",       "null",    "package",  "protected", "public",     "shared",   "spawn",
    "static", "super",   "sync",      "thread",  "use",      "var",       "void",       "with",     "yield"};
// A comma forgotten in the table would silently join two neighbouring words into one literal; the
// count then drops and the build stops. Adding a word means raising this number.
static_assert(std::size(kReserved) == 63);

// Tests whole byte sequences at one end of the text, so a space in the middle does not count.
// trim_space() relies on each match being 1, 2 or 3 bytes long.
bool is_unicode_space_at(std::string_view s, bool front) {
  if (s.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(front ? s.front() : s.back());
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return true;
  // The common multibyte spaces: U+00A0, U+2000..U+200A, U+2028/9, U+202F, U+205F, U+3000, U+0085.
  static constexpr std::string_view kSpaces[] = {"\xc2\xa0",     "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                                                 "\xe2\x81\x9f", "\xe3\x80\x80", "\xc2\x85"};
  for (std::string_view sp : kSpaces)
    if (front ? s.starts_with(sp) : s.ends_with(sp)) return true;
  // These last bytes after e2 80 cover U+2000 to U+200A. The closing 0 ends the array as a C
  // string, which the conversion to a string view needs.
  for (unsigned char k = 0x80; k <= 0x8a; ++k) {
    const char sp[] = {'\xe2', '\x80', static_cast<char>(k), 0};
    if (front ? s.starts_with(sp) : s.ends_with(sp)) return true;
  }
  return false;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  // Gives the byte length of the space already found at that end, and is valid only after
  // is_unicode_space_at() said yes. At the back the lead byte has to be looked for: in "a" plus e2
  // 80 89 the third byte from the end is e2, so 3 bytes go; in "a" plus c2 a0 it is "a", so 2 go.
  auto step = [](std::string_view t, bool front) -> std::size_t {
    const unsigned char c = static_cast<unsigned char>(front ? t.front() : t.back());
    if (c < 0x80) return 1;
    if (front) return c < 0xe0 ? 2 : 3;
    return t.size() >= 3 && static_cast<unsigned char>(t[t.size() - 3]) >= 0xe0 ? 3 : 2;
  };
  while (is_unicode_space_at(s, true)) s.remove_prefix(step(s, true));
  while (is_unicode_space_at(s, false)) s.remove_suffix(step(s, false));
  return s;
}

std::optional<std::string> folder_problem(std::string_view folder) {
  using error::catalog_limits::kMaxFolderBytes;
  using error::catalog_limits::kMaxFolderSegments;
  if (folder.size() > kMaxFolderBytes) return length_reason(folder.size(), kMaxFolderBytes);
  // The emptiness test comes first because front() and back() are undefined on an empty view.
  if (!folder.empty() && (folder.front() == '/' || folder.back() == '/'))
    return "a folder path has no leading or trailing '/'";
  std::vector<std::string_view> segments;
  // Each turn cuts one segment and the last one has no slash after it: "a/b" gives "a" with start
  // moving to 2, then "b". Doubled slashes yield an empty segment, which the loop below refuses.
  for (std::size_t start = 0;;) {
    const std::size_t slash = folder.find('/', start);
    segments.push_back(folder.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (segments.size() > kMaxFolderSegments)
    return fmt::format("it has {} segments, at most {} are allowed", segments.size(), kMaxFolderSegments);
  for (std::string_view seg : segments) {
    if (seg.empty()) return "a segment is empty ('//')";
    // Runs before the control character scan, so a tab at the edge of a segment is reported as a
    // surrounding space and one in its middle as a control character.
    if (trim_space(seg) != seg) return fmt::format("the segment '{}' has surrounding spaces", seg);
    for (std::size_t i = 0; i < seg.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(seg[i]);
      // U+0080 to U+009F are encoded in UTF-8 as c2 followed by 80 to 9f, so the next byte must be
      // looked at too. The no-break space, c2 a0, falls just outside.
      const bool c1 = c == 0xc2 && i + 1 < seg.size() && static_cast<unsigned char>(seg[i + 1]) >= 0x80 &&
                      static_cast<unsigned char>(seg[i + 1]) <= 0x9f;
      if (c < 0x20 || c == 0x7f || c1) return fmt::format("the segment '{}' has a control character", seg);
    }
  }
  return std::nullopt;
}

std::string length_reason(std::size_t length, std::size_t limit) {
  return fmt::format("it is {} bytes long, at most {} are allowed", length, limit);
}

std::optional<std::string> identifier_problem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name.size() > error::catalog_limits::kMaxNameBytes)
    return length_reason(name.size(), error::catalog_limits::kMaxNameBytes);
  constexpr std::string_view kNotIdentifier =
      "it is not an identifier: ASCII letters, digits and '_' only, with a letter before the first digit";
  bool letter_seen = false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    // Underscores may lead but do not count as letters: "_a1" passes, while "_1" fails at its
    // digit.
    if (!(letter || digit || c == '_') || (digit && !letter_seen)) return std::string(kNotIdentifier);
    letter_seen = letter_seen || letter;
  }
  // Catches names made of underscores alone, which the loop lets through.
  if (!letter_seen) return std::string(kNotIdentifier);
  // The comparison is exact and case-sensitive, which is why the table lists both "fn" and "Fn".
  // The table is not sorted, so the search has to be linear.
  if (std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved))
    return "it is a reserved word of the Tendril language";
  return std::nullopt;
}

// Looks through maps and arrays at every depth, so a single reference or value map deep inside
// makes the whole value unstorable.
bool storable(const value::ElementProperty& v) {
  using value::PropertyKind;
  switch (v.kind()) {
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef:
    case PropertyKind::ValueMap: return false;
    case PropertyKind::PropertyMap:
      for (const auto& e : v.map())
        if (!storable(e.value)) return false;
      return true;
    case PropertyKind::Array:
      for (const auto& e : v.items())
        if (!storable(e)) return false;
      return true;
    default: return true;
  }
}

value::PhysicalValue sanitize(value::PhysicalValue v) {
  using Kind = value::PhysicalValue::Kind;
  switch (v.kind) {
    case Kind::Float:
      // JSON has no form for NaN or the infinities, so they become null, and the rest of the value
      // can still be written.
      if (!std::isfinite(v.f)) return value::PhysicalValue::null();
      return v;
    case Kind::Array:
      for (auto& item : v.array) item = sanitize(std::move(item));
      return v;
    case Kind::Object:
      for (auto& e : v.object) e.value = sanitize(std::move(e.value));
      return v;
    default: return v;
  }
}

// Gives none for a null pointer, for a value that is not text, and for text whose content cannot
// be obtained, so a caller cannot tell these cases apart.
std::optional<std::string> field_text(const value::ElementProperty* value) {
  if (value == nullptr || !value->is_text()) return std::nullopt;
  auto t = value->text();
  return t ? std::optional<std::string>(t->str()) : std::nullopt;
}

std::string json_text(const value::ElementProperty& v) {
  std::string out;
  // When writing fails, whatever reached the buffer is dropped and the result is still valid JSON.
  if (!value::physical::write_json(sanitize(value::physical::lower(v)), out)) return "null";
  return out;
}

std::expected<value::ElementProperty, error::DefinitionError> parse_json(std::string_view text) {
  constexpr std::size_t kNesting = 128;
  value::JsonReader reader(text, kNesting);
  reader.skip_ws();
  auto v = reader.value(0);
  if (!v) return std::unexpected(malformed("", fmt::format("not valid JSON: {}", v.error().to_string())));
  // The reader stops after one value, so trailing content has to be checked here: "{} x" is
  // refused, while spaces or line breaks after the value are accepted.
  reader.skip_ws();
  if (!reader.at_end())
    return std::unexpected(malformed(
        "", fmt::format("not valid JSON: {}",
                        value::JsonReadError{"unexpected text after the JSON value", reader.position()}.to_string())));
  return value::physical::lift_untyped(std::move(*v));
}

namespace {

// JSON text holds a UUID as its canonical text; a parameter declared as a uuid gets its default back
// as a UUID, as it was stored.
void restore_uuid_defaults(value::ElementProperty& params) {
  // query_fields() calls this before it has checked that the parsed JSON is an object, so any
  // other value must pass through untouched.
  if (params.map_if() == nullptr) return;
  value::PropertyMap& m = params.map_mut();
  for (auto it = m.begin_mut(); it != m.end_mut(); ++it) {
    if (it->value.map_if() == nullptr) continue;
    value::PropertyMap* doc = &it->value.map_mut();
    const value::ElementProperty* schema = doc->get("schema");
    const value::PropertyMap* sm = schema != nullptr ? schema->map_if() : nullptr;
    if (sm == nullptr) continue;
    const value::ElementProperty* type = sm->get("type");
    const value::ElementProperty* format = sm->get("format");
    // Only a schema with both type "string" and format "uuid" counts. Without that test, an
    // ordinary string default that happens to look like a UUID would change its type.
    if (type == nullptr || format == nullptr || !type->is_string() || !format->is_string() ||
        type->str().view() != "string" || format->str().view() != "uuid")
      continue;
    value::ElementProperty* def = doc->get_mut("default");
    if (def == nullptr || !def->is_string()) continue;
    // A default that is not a canonical UUID stays the string it was and raises no error. Only
    // values are assigned, no entries added, so the running iterators stay valid.
    if (auto u = value::uuid::parse_canonical(def->str().view())) *def = value::ElementProperty::uuid(*u);
  }
}

}  // namespace

// Only 'source' is required; the other fields may be absent, and fields not named here are carried
// over unchecked.
std::expected<value::PropertyMap, error::DefinitionError> query_fields(const value::PropertyMap& payload) {
  using value::ElementProperty;
  const ElementProperty* source = payload.get("source");
  if (source == nullptr) return std::unexpected(malformed("", "'source' is missing"));
  if (!source->is_text()) return std::unexpected(malformed("/source", "must be a string"));
  for (std::string_view key : {"folder", "description", "dialect", "meta"}) {
    if (const ElementProperty* v = payload.get(key); v != nullptr && !v->is_text())
      return std::unexpected(malformed(fmt::format("/{}", key), "must be a string"));
  }
  value::PropertyMap out = payload;
  if (const ElementProperty* params = payload.get("params")) {
    ElementProperty object;
    if (params->is_text()) {
      auto text = params->text();
      auto parsed = parse_json(text ? text->view() : std::string_view());
      if (!parsed) {
        // parse_json() reports without a field, so its bare reason is taken out and wrapped again,
        // giving "/params: not valid JSON: ..." for the reader of the message.
        const auto* m = parsed.error().as<error::DefinitionError::Malformed>();
        return std::unexpected(malformed("/params", m ? m->reason : parsed.error().message()));
      }
      object = std::move(*parsed);
      restore_uuid_defaults(object);
    } else if (params->map_if() != nullptr) {
      // A map never went through JSON text, so its UUIDs still have their type and need no
      // restoring.
      object = *params;
    } else {
      return std::unexpected(malformed("/params", "must be the JSON text of an object"));
    }
    // Valid JSON such as [1] or 5 parses without error and is refused only here.
    if (object.map_if() == nullptr) return std::unexpected(malformed("/params", "must be an object"));
    out.insert(value::SmallString("params"), std::move(object));
  }
  return out;
}

// Reverses the params step of query_fields(). Params that are already text, or absent, stay as
// they are, and a UUID default becomes a string that restore_uuid_defaults() can turn back.
value::PropertyMap query_record_fields(const value::PropertyMap& payload) {
  value::PropertyMap out = payload;
  if (const value::ElementProperty* params = payload.get("params"); params != nullptr && params->map_if() != nullptr)
    out.insert(value::SmallString("params"), value::ElementProperty::string(json_text(*params)));
  return out;
}

// With a field the message reads like "/source: must be a string"; an empty field leaves the
// reason alone, without a stray colon.
error::DefinitionError malformed(std::string_view field, std::string_view reason) {
  return error::DefinitionError(error::DefinitionError::Malformed{
      field.empty() ? std::string(reason) : fmt::format("{}: {}", field, reason)});
}

}  // namespace marrowvine::graph::definition
