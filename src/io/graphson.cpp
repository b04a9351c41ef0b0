#include "io/graphson.hpp"
#include "io/graphson_parsing.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.hpp"
#include "base/processors.hpp"
#include "graph/bulk_load.hpp"
#include "value/depth.hpp"
#include "value/json_reader.hpp"
#include "value/number.hpp"
#include "value/property_map.hpp"
#include "value/utf8_check.hpp"
#include "value/uuid.hpp"
#include "value/value_map.hpp"

namespace marrowvine::io::graphson {

using value::ElementProperty;
using value::PhysicalEntry;
using value::PhysicalError;
using value::PhysicalValue;
using value::PropertyMap;
using Kind = value::PhysicalValue::Kind;

namespace {

constexpr std::string_view kMetaKey = "_meta";
constexpr std::size_t kJsonNesting = 264;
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

constexpr std::string_view kTinkerPop2 = "this is the TinkerPop 2 (Blueprints) GraphSON format";
constexpr std::string_view kTyped10 = "this is typed GraphSON 1.0 (@class)";

ImportNoteKind note_kind(NoteTag tag, std::string text = {}) { return ImportNoteKind{tag, std::move(text)}; }

ValueSkip malformed(std::string_view reason) { return ValueSkip{note_kind(NoteTag::SkippedMalformedValue), reason}; }

std::unexpected<ValueSkip> skip(ValueSkip s) { return std::unexpected(std::move(s)); }

double positive_zero(double x) { return x == 0.0 ? 0.0 : x; }

std::string decimal(std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool is_date_time_name(std::string_view name) {
  static constexpr std::string_view names[] = {
      "Date",      "Year",      "Period",     "Instant",       "Calendar",      "TimeZone",
      "Duration",  "MonthDay",  "Timestamp",  "LocalDate",     "LocalTime",     "YearMonth",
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

Split split_typed(std::vector<PhysicalEntry>& entries) {
  Split out;
  bool has_type = false;
  for (const auto& e : entries)
    if (e.key.view() == "@type") has_type = true;
  if (!has_type) return out;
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

std::string position_text(bool wrapped, std::uint64_t position) {
  if (wrapped) return fmt::format("vertices[{}]", position == 0 ? 0 : position - 1);
  return fmt::format("line {}", position);
}

}  // namespace

// ---- Report --------------------------------------------------------------------------------------

std::string ImportNoteKind::display() const {
  switch (tag) {
    case NoteTag::SkippedDateTime: return fmt::format("skipped date/time values ({}, no date type yet)", text);
    case NoteTag::SkippedUnsupportedType: return fmt::format("skipped values of the unsupported type {}", text);
    case NoteTag::SkippedMalformedValue: return "skipped malformed values";
    case NoteTag::SkippedMalformedEntry: return "skipped malformed property or edge entries";
    case NoteTag::SkippedDuplicateVertexId: return "skipped vertices with an id already used in the file";
    case NoteTag::SkippedMissingEndpoint: return "skipped edges to a vertex that does not exist";
    case NoteTag::SkippedDuplicateEdgeId: return "skipped edges with an id already used in the file";
    case NoteTag::SkippedMetaKey:
      return fmt::format("skipped '{}' properties of vertices with meta-properties ('{}' holds those)", kMetaKey,
                         kMetaKey);
    case NoteTag::MultiValuedAsArray: return "multi-valued vertex properties imported as arrays";
    case NoteTag::MetaPropertiesInMetaKey: return fmt::format("meta-properties imported into '{}'", kMetaKey);
    case NoteTag::LabelsSplit: return "'::' labels split into label sets";
    case NoteTag::IdsGiven: return "vertices without an id were given one";
    case NoteTag::EdgeCopiesDisagree: return "edges whose inE copy disagrees with the outE copy (outE kept)";
    case NoteTag::UnknownKey: return fmt::format("ignored the unknown key '{}'", text);
  }
  return {};
}

bool ImportReport::has_skips() const noexcept {
  std::uint64_t sum = 0;
  for (const auto& n : notes)
    if (n.kind.is_skip()) sum += n.count;
  return sum > 0;
}

std::string ImportReport::to_string() const {
  std::string out = fmt::format("imported {} vertices and {} edges", vertices, edges);
  for (const auto& n : notes) {
    out += fmt::format("\n- {}: {}", n.kind.display(), n.count);
    if (!n.examples.empty()) {
      out += " (e.g. ";
      for (std::size_t i = 0; i < n.examples.size(); ++i) {
        if (i > 0) out += "; ";
        out += n.examples[i];
      }
      out += ")";
    }
  }
  return out;
}

ImportNote* ReportBuilder::find(const ImportNoteKind& kind) {
  for (auto& n : notes_)
    if (n.kind == kind) return &n;
  return nullptr;
}

const ImportNote* ReportBuilder::find(const ImportNoteKind& kind) const {
  for (const auto& n : notes_)
    if (n.kind == kind) return &n;
  return nullptr;
}

void ReportBuilder::note(const ImportNoteKind& kind, std::string example) {
  ImportNote* n = find(kind);
  if (n == nullptr) {
    notes_.push_back(ImportNote{kind, 0, {}});
    n = &notes_.back();
  }
  ++n->count;
  if (n->examples.size() < kMaxExamples) n->examples.push_back(std::move(example));
}

bool ReportBuilder::keeps_example(const ImportNoteKind& kind) const {
  const ImportNote* n = find(kind);
  return n == nullptr || n->examples.size() < kMaxExamples;
}

void ReportBuilder::count(const ImportNoteKind& kind) {
  ImportNote* n = find(kind);
  if (n == nullptr) {
    notes_.push_back(ImportNote{kind, 0, {}});
    n = &notes_.back();
  }
  ++n->count;
}

ImportReport ReportBuilder::finish(std::uint64_t vertices, std::uint64_t edges) && {
  return ImportReport{std::move(notes_), vertices, edges};
}

// ---- Values --------------------------------------------------------------------------------------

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

Decoded decode_typed(std::string_view tag, PhysicalValue payload) {
  if (!tag.starts_with("g:") && !tag.starts_with("gx:"))
    return skip(ValueSkip{note_kind(NoteTag::SkippedUnsupportedType, std::string(tag)), std::nullopt});
  const std::string_view name = tag.substr(tag.rfind(':') + 1);
  if (is_date_time_name(name))
    return skip(ValueSkip{note_kind(NoteTag::SkippedDateTime, std::string(tag)), std::nullopt});
  if (name == "Byte" || name == "Int16" || name == "Int32" || name == "Int64" || name == "BigInteger") {
    if (payload.kind != Kind::Int) return skip(malformed(kIntPayload));
    return ElementProperty::integer(payload.i);
  }
  if (name == "Double" || name == "Float") {
    if (payload.kind == Kind::Int) return ElementProperty::floating(double(payload.i));
    if (payload.kind == Kind::Float) return ElementProperty::floating(positive_zero(payload.f));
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
  if (name == "List" || name == "Set") {
    if (payload.kind != Kind::Array) return skip(malformed(kListPayload));
    return decode_list(std::move(payload.array));
  }
  if (name == "Map") {
    if (payload.kind != Kind::Array) return skip(malformed(kMapPayload));
    auto& items = payload.array;
    if (items.size() % 2 != 0) return skip(malformed(kMapEven));
    PropertyMap map(items.size() / 2);
    for (std::size_t i = 0; i < items.size(); i += 2) {
      auto key = decode_value(std::move(items[i]));
      if (!key) return key;
      if (!key->is_string()) return skip(malformed(kMapKey));
      auto val = decode_value(std::move(items[i + 1]));
      if (!val) return val;
      map.insert(key->str(), std::move(*val));
    }
    return ElementProperty::property_map(std::move(map));
  }
  return skip(ValueSkip{note_kind(NoteTag::SkippedUnsupportedType, std::string(tag)), std::nullopt});
}

Decoded decode_property(PhysicalValue v) {
  auto d = decode_value(std::move(v));
  if (!d) return d;
  if (value::depth::property_exceeds_depth(*d, kPropertyDepth)) return skip(malformed(kTooDeep));
  return d;
}

std::string float_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string out;
  (void)value::physical::write_float(out, x);
  return out;
}

std::string json_text(const PhysicalValue& v) {
  std::string out;
  if (!value::physical::write_json(v, out)) return {};
  return out;
}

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
      const auto colon = t.rfind(':');
      const std::string_view name = colon == std::string_view::npos ? t : t.substr(colon + 1);
      if (name == "UUID") return ascii_lower(payload->str.view());
      return std::string(payload->str.view());
    }
    case Kind::Object: {
      const PhysicalValue* rel = nullptr;
      for (const auto& e : payload->object)
        if (e.key.view() == "relationId") rel = &e.value;
      if (rel != nullptr && rel->kind == Kind::Str) return std::string(rel->str.view());
      return json_text(*payload);
    }
    default: return json_text(*payload);
  }
}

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

// ---- Reader --------------------------------------------------------------------------------------

namespace {

// Decodes one UTF-8 character at `i` (the text is valid UTF-8); returns its code point.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  char32_t cp = c & (0x3F >> extra);
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!unicode_space(next_code_point(s, i))) return false;
  }
  return true;
}

// Trims Unicode white space at both ends.
std::string_view unicode_trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    if (!unicode_space(next_code_point(s, j))) break;
    start = j;
  }
  s.remove_prefix(start);
  // From the end: step back over one character at a time.
  while (!s.empty()) {
    std::size_t b = s.size() - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    std::size_t j = b;
    if (!unicode_space(next_code_point(s, j))) break;
    s.remove_suffix(s.size() - b);
  }
  return s;
}

bool opens_document(std::string_view text) {
  text = unicode_trim(text);
  if (text == "{") return true;
  if (!text.starts_with('{')) return false;
  text.remove_prefix(1);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    if (!unicode_space(next_code_point(text, j))) break;
    i = j;
  }
  return text.substr(i).starts_with("\"vertices\"");
}

bool is_wrapped(const PhysicalValue& v) {
  if (v.kind != Kind::Object) return false;
  bool vertices = false;
  for (const auto& e : v.object) {
    const auto k = e.key.view();
    if (k == "vertices") vertices = true;
    if (k == "id" || k == "label" || k == "properties") return false;
  }
  return vertices;
}

error::IOError parse_error(std::size_t line, std::string message) {
  return error::IOError(error::IOError::GraphSONParse{line, std::move(message)});
}

error::IOError read_error(int err) {
  return error::IOError(error::IOError::FileRead{"<GraphSON input>", error::OsError::from_errno(err != 0 ? err : EIO)});
}

// Buffered reading of lines and of the rest of the input.
class Input {
 public:
  explicit Input(std::istream& in) : in_(in), buf_(1 << 20) {}

  // The next line as line() reads it, seen where it lies in the read buffer when all of it is
  // there (valid until the next call), else assembled in `spill`.
  std::expected<bool, error::IOError> next(std::string_view& out, std::string& spill, std::size_t cap) {
    if (pos_ < end_) {
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', std::min(end_ - pos_, cap));
      if (lf != nullptr) {
        const std::size_t n = std::size_t(static_cast<const char*>(lf) - start) + 1;
        out = std::string_view(start, n);
        pos_ += n;
        return true;
      }
    }
    auto got = line(spill, cap);
    out = spill;
    return got;
  }

  // Appends up to and including the next line feed, at most `cap` bytes. False at the end of input
  // (nothing read).
  std::expected<bool, error::IOError> line(std::string& out, std::size_t cap) {
    out.clear();
    bool any = false;
    while (out.size() < cap) {
      if (pos_ == end_) {
        if (auto f = fill(); !f) return std::unexpected(std::move(f.error()));
        if (pos_ == end_) break;
      }
      any = true;
      const std::size_t want = std::min(end_ - pos_, cap - out.size());
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', want);
      if (lf != nullptr) {
        const std::size_t n = std::size_t(static_cast<const char*>(lf) - start) + 1;
        out.append(start, n);
        pos_ += n;
        return true;
      }
      out.append(start, want);
      pos_ += want;
    }
    return any;
  }

  // Appends up to `cap` bytes of what is left.
  std::expected<void, error::IOError> rest(std::string& out, std::size_t cap) {
    std::size_t got = 0;
    while (got < cap) {
      if (pos_ == end_) {
        if (auto f = fill(); !f) return f;
        if (pos_ == end_) break;
      }
      const std::size_t n = std::min(end_ - pos_, cap - got);
      out.append(buf_.data() + pos_, n);
      pos_ += n;
      got += n;
    }
    return {};
  }

 private:
  std::expected<void, error::IOError> fill() {
    pos_ = end_ = 0;
    if (!in_.good()) {
      if (in_.bad()) return std::unexpected(read_error(EIO));
      return {};
    }
    errno = 0;
    in_.read(buf_.data(), std::streamsize(buf_.size()));
    end_ = std::size_t(in_.gcount());
    if (in_.bad()) return std::unexpected(read_error(errno));
    return {};
  }

  std::istream& in_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

// ---- Held-back edge copies ---------------------------------------------------------------------

// The texts of the held edge copies (id, other end, encoded properties), each with a varint length,
// in chunks that never move: one small record per copy instead of three strings.
// A size written seven bits per byte, low bits first; advances `p` past it.
std::size_t read_size(const char*& p) {
  std::size_t n = 0;
  unsigned shift = 0;
  unsigned char c = 0;
  do {
    c = static_cast<unsigned char>(*p++);
    n |= std::size_t(c & 0x7F) << shift;
    shift += 7;
  } while ((c & 0x80) != 0);
  return n;
}

class TextArena {
 public:
  std::uint64_t put(std::string_view a, std::string_view b, std::string_view c) {
    const std::size_t need = room(a) + room(b) + room(c);
    if (own_ == kNoChunk || size_ - used_ < need) {
      size_ = std::max(kChunk, need);
      own_ = chunks_.size();
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
      used_ = 0;
    }
    const std::uint64_t handle = (std::uint64_t(own_) << 32) | std::uint64_t(used_);
    char* p = chunks_[own_].get() + used_;
    p = put_one(p, a);
    p = put_one(p, b);
    put_one(p, c);
    used_ += need;
    return handle;
  }

  // Takes over chunks written elsewhere in the same layout (TextChunks); their handles gain the
  // returned base.
  std::uint64_t adopt(std::vector<std::unique_ptr<char[]>>& chunks) {
    const std::uint64_t base = std::uint64_t(chunks_.size()) << 32;
    for (auto& c : chunks) chunks_.push_back(std::move(c));
    chunks.clear();
    return base;
  }

  std::array<std::string_view, 3> get(std::uint64_t handle) const {
    const char* p = chunks_[handle >> 32].get() + (handle & 0xFFFFFFFFu);
    std::array<std::string_view, 3> out;
    for (auto& s : out) {
      const std::size_t n = read_size(p);
      s = std::string_view(p, n);
      p += n;
    }
    return out;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t(1) << 22;
  static constexpr std::size_t kNoChunk = ~std::size_t{0};

 public:
  static std::size_t room(std::string_view s) {
    std::size_t n = 1;
    for (std::size_t v = s.size(); v >= 0x80; v >>= 7) ++n;
    return n + s.size();
  }
  static char* put_one(char* p, std::string_view s) {
    std::size_t v = s.size();
    while (v >= 0x80) {
      *p++ = char((v & 0x7F) | 0x80);
      v >>= 7;
    }
    *p++ = char(v);
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t own_ = kNoChunk;  // the chunk put() fills
  std::size_t size_ = 0, used_ = 0;
};

// The texts of the copies one batch of lines holds, written where the batch is parsed, in TextArena's
// layout; the arena adopts them whole.
class TextChunks {
 public:
  std::uint64_t put(std::string_view a, std::string_view b, std::string_view c) {
    const std::size_t need = TextArena::room(a) + TextArena::room(b) + TextArena::room(c);
    if (open_.size() + need > kMaxChunk && !open_.empty()) seal();
    const std::uint64_t handle = (std::uint64_t(sealed.size()) << 32) | std::uint64_t(open_.size());
    const std::size_t at = open_.size();
    open_.resize(at + need);
    char* p = open_.data() + at;
    p = TextArena::put_one(p, a);
    p = TextArena::put_one(p, b);
    TextArena::put_one(p, c);
    return handle;
  }
  // Moves the open text into a chunk of its exact size.
  void seal() {
    if (open_.empty()) return;
    auto chunk = std::make_unique_for_overwrite<char[]>(open_.size());
    std::memcpy(chunk.get(), open_.data(), open_.size());
    sealed.push_back(std::move(chunk));
    open_.clear();
  }
  void clear() {
    sealed.clear();
    open_.clear();
  }

  std::vector<std::unique_ptr<char[]>> sealed;

 private:
  static constexpr std::size_t kMaxChunk = std::size_t(1) << 31;
  std::string open_;
};

// The edge labels of the held copies by number. Parsing threads number the labels they meet, so
// numbering takes a lock; a name, once numbered, stays where it is.
class LabelNames {
 public:
  std::uint32_t number(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = ids_.find(label); it != ids_.end()) return it->second;
    names_.emplace_back(label);
    const auto n = std::uint32_t(names_.size() - 1);
    ids_.emplace(names_.back(), n);
    return n;
  }
  // Only once no thread numbers labels any more.
  const std::string& name(std::uint32_t n) const { return names_[n]; }

 private:
  std::mutex mutex_;
  std::deque<std::string> names_;
  absl::flat_hash_map<std::string_view, std::uint32_t> ids_;
};

// The last label numbered, compared before the table is asked.
struct LabelCache {
  std::string label;
  std::uint32_t number = 0xFFFFFFFFu;
  std::uint32_t get(LabelNames& names, std::string_view l) {
    if (number == 0xFFFFFFFFu || label != l) {
      number = names.number(l);
      label.assign(l);
    }
    return number;
  }
};

// An edge copy held until every vertex is in: the vertex of its record by slot, the other end by id
// text; its properties decoded (general path) or encoded (PropCode) from an object the common-shape
// reader checked.
constexpr std::uint64_t kNoMap = ~std::uint64_t{0};
struct PendingEdge {
  std::uint64_t text = 0;  // id, other end, encoded properties
  std::uint64_t position = 0;
  std::uint64_t props = kNoMap;  // a decoded map: its block (by 2^32), then its index there
  std::uint32_t label = 0;
  std::uint32_t known = 0;
  std::uint32_t other_slot = graph::kNoIndex;  // once resolved
  bool has_id = false;
  bool coded = false;
};

// A list of held copies in reading order, as runs of blocks: the copies a batch of lines made stay
// where that batch's parsing put them, and the general path's go into blocks of their own.
class HeldCopies {
 public:
  using Block = std::vector<PendingEdge>;

  // Copies [begin, end) of `block`, which nothing adds to any more.
  void append(const std::shared_ptr<Block>& block, std::size_t begin, std::size_t end) {
    if (begin == end) return;
    if (!runs_.empty() && runs_.back().block == block && runs_.back().end == begin) {
      runs_.back().end = end;
    } else {
      runs_.push_back(Run{block, begin, end, false});
    }
    size_ += end - begin;
  }
  void push_back(const PendingEdge& e) {
    if (runs_.empty() || !runs_.back().own) runs_.push_back(Run{std::make_shared<Block>(), 0, 0, true});
    Run& r = runs_.back();
    r.block->push_back(e);
    r.end = r.block->size();
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  PendingEdge& front() { return (*runs_.front().block)[runs_.front().begin]; }
  // Lets go of the first copy, and of its block once no run holds it.
  void pop_front() {
    Run& r = runs_.front();
    --size_;
    if (++r.begin == r.end) runs_.pop_front();
  }
  // The copy `k` places after the first, if there is one.
  const PendingEdge* ahead(std::size_t k) const {
    for (const Run& r : runs_) {
      if (k < r.end - r.begin) return &(*r.block)[r.begin + k];
      k -= r.end - r.begin;
    }
    return nullptr;
  }
  // f(i, copy) for the copies i in [begin, end).
  template <class F>
  void for_range(std::size_t begin, std::size_t end, F&& f) {
    std::size_t at = 0;
    for (Run& r : runs_) {
      if (at >= end) break;
      const std::size_t n = r.end - r.begin;
      if (at + n > begin) {
        const std::size_t from = std::max(begin, at) - at, to = std::min(end, at + n) - at;
        for (std::size_t j = from; j < to; ++j) f(at + j, (*r.block)[r.begin + j]);
      }
      at += n;
    }
  }

 private:
  struct Run {
    std::shared_ptr<Block> block;
    std::size_t begin, end;
    bool own;  // a block of the general path's, still filled
  };
  std::deque<Run> runs_;
  std::size_t size_ = 0;
};

// ---- The common record shape, read without a JSON tree -----------------------------------------

// A strict reader for the shape most files have (what the writer produces): plain strings, numbers,
// the scalar typed values, one value per vertex property, edges with id, other end and properties.
// It reads a line the way the general path reads it, or answers false for anything else (escapes,
// unknown or repeated members, anything the general path would note or refuse), and then the
// general path reads the line.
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

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct IdEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

bool fast_int_name(std::string_view n) {
  return n == "Int64" || n == "Int32" || n == "Int16" || n == "Byte" || n == "BigInteger";
}

class FastScan {
 public:
  explicit FastScan(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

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
    return p_ == end_ && r.has_id;
  }

 private:
  struct Num {
    bool is_int = false;
    std::int64_t i = 0;
    double f = 0.0;
    std::string_view text;
  };

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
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
  bool lit(std::string_view word) {
    if (std::size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
  }

  // A string without escapes or control characters.
  bool str(std::string_view& out) {
    ws();
    if (p_ >= end_ || *p_ != '"') return false;
    const char* s = ++p_;
#if defined(__SSE2__)
    // Sixteen bytes at a time to the first quote, backslash or control character.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control_max = _mm_set1_epi8(0x1F);
    while (end_ - p_ >= 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_max_epu8(chunk, control_max), control_max));
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0) {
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
    if (!number(n) || !n.is_int || n.text == "-0") return false;
    out = n.text;
    return true;
  }

  // A property value of the common shape: a plain scalar or a typed integer or float.
  bool value(Scalar& out) {
    ws();
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"':
        out.kind = Scalar::Str;
        return str(out.s);
      case 't':
        out.kind = Scalar::True;
        return lit("true");
      case 'f':
        out.kind = Scalar::False;
        return lit("false");
      case 'n':
        out.kind = Scalar::Null;
        return lit("null");
      case '{': return typed(out);
      default: {
        Num n;
        if (!number(n)) return false;
        set_number(out, n);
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
    const std::string_view name = tag.substr(tag.rfind(':') + 1);
    if (fast_int_name(name)) {
      if (is_text || !n.is_int) return false;
      set_number(out, n);
      return true;
    }
    if (name != "Double" && name != "Float") return false;
    out.kind = Scalar::Float;
    if (!is_text) {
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
      ++r.prop_members;
      ElementProperty v;
      if (at('[')) {
        ++p_;
        if (eat(']')) continue;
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
            e.code = r.codes.size();
            if (!encode_props(r)) return false;
            e.code_size = r.codes.size() - e.code;
            e.has_props = true;
          } else if (!skip_value(0)) {
            return false;
          }
        } while (eat(','));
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

// ---- Lines parsed ahead of the graph -------------------------------------------------------------

// In the line form the lines do not depend on each other: batches of them are parsed on other
// threads (and on the calling one) into records that the calling thread then adds to the graph
// strictly in line order. Everything that touches the graph, the budget or the report stays on
// the calling thread, so the outcome is the one of reading line after line.

// A line as parsing leaves it.
struct ParsedLine {
  enum Kind : std::uint8_t { Blank, Common, General };
  Kind kind = Blank;
  bool has_out = false;
  std::uint64_t line_no = 0;
  std::string_view text;  // the line without its end, in the batch's text
  // Common: what FastScan read, the labels and properties ready for the store.
  std::string_view id;
  std::vector<std::string> labels;
  PropertyMap props;
  // The line's copies in the batch's held copies, made ready but for the vertex's slot.
  std::uint32_t out_begin = 0, out_end = 0, in_begin = 0, in_end = 0;
  // General: the index of the line's value in the batch's values.
  std::uint32_t value = 0;
};

struct LineRef {
  std::size_t offset = 0, size = 0;
  std::uint64_t line_no = 0;
};

struct LineBatch {
  // What the calling thread read: the lines, and what ended the reading right after them.
  std::string text;
  std::vector<LineRef> lines;
  std::optional<error::IOError> stop;
  // What parsing made of them: every line before the first that fails, and that line's fault.
  std::vector<ParsedLine> parsed;
  // Fresh blocks for every batch: the import keeps them.
  std::shared_ptr<HeldCopies::Block> held_out, held_in;
  TextChunks texts;
  // The properties of the outE copies, decoded where they were parsed (most are added).
  std::vector<PropertyMap> maps;
  LabelNames* labels = nullptr;
  std::vector<PhysicalValue> values;
  std::optional<error::IOError> fault;
  // What parsing threw, at the line after the parsed ones.
  std::exception_ptr thrown;
  std::size_t complete = 0;
  // kIdle: parsed or never filled; kQueued: filled and waiting; kTaken: being parsed.
  static constexpr int kIdle = 0, kQueued = 1, kTaken = 2;
  std::atomic<int> state{kIdle};

  void clear() {
    text.clear();
    lines.clear();
    stop.reset();
    parsed.clear();
    held_out = std::make_shared<HeldCopies::Block>();
    held_in = std::make_shared<HeldCopies::Block>();
    texts.clear();
    maps.clear();
    values.clear();
    fault.reset();
    thrown = nullptr;
    complete = 0;
  }
};

void parse_lines(LineBatch& b, FastRecord& r) {
  b.parsed.reserve(b.lines.size());
  LabelCache labels;
  for (const LineRef& l : b.lines) {
    const std::string_view line(b.text.data() + l.offset, l.size);
    if (!value::is_valid_utf8(line)) {
      b.fault = parse_error(l.line_no, "the line is not valid UTF-8");
      return;
    }
    ParsedLine& p = b.parsed.emplace_back();
    p.line_no = l.line_no;
    p.text = line;
    if (blank(line)) {
      ++b.complete;
      continue;
    }
    r.clear();
    if (FastScan(line).record(r) && !(r.has_label && r.label.find("::") != std::string_view::npos)) {
      p.kind = ParsedLine::Common;
      p.id = r.id;
      p.has_out = r.has_out;
      if (r.has_label && !r.label.empty()) p.labels.emplace_back(r.label);
      if (r.has_props) {
        p.props = PropertyMap(r.prop_members);
        for (auto& [k, v] : r.props) p.props.insert(value::SmallString(k), std::move(v));
      }
      p.out_begin = std::uint32_t(b.held_out->size());
      p.in_begin = std::uint32_t(b.held_in->size());
      const std::string_view codes = r.codes;
      for (const FastEdge& e : r.edges) {
        PendingEdge edge;
        const std::string_view code = codes.substr(e.code, e.code_size);
        if (e.is_out && e.has_props) {
          edge.props = b.maps.size();
          b.maps.push_back(PropCode::decode(code));
          edge.text = b.texts.put(e.id, e.other, {});
        } else {
          edge.text = b.texts.put(e.id, e.other, code);
          edge.coded = e.has_props;
        }
        edge.has_id = e.has_id;
        edge.label = labels.get(*b.labels, e.label);
        edge.position = l.line_no;
        (e.is_out ? *b.held_out : *b.held_in).push_back(edge);
      }
      p.out_end = std::uint32_t(b.held_out->size());
      p.in_end = std::uint32_t(b.held_in->size());
      ++b.complete;
      continue;
    }
    auto parsed = value::read_json(line, kJsonNesting);
    if (!parsed) {
      b.parsed.pop_back();
      b.fault = parse_error(l.line_no, parsed.error().to_string());
      return;
    }
    p.kind = ParsedLine::General;
    p.value = std::uint32_t(b.values.size());
    b.values.push_back(std::move(*parsed));
    ++b.complete;
  }
}

// Parses a batch, keeping what it throws for the calling thread.
void parse_batch(LineBatch& b, FastRecord& r) {
  try {
    parse_lines(b, r);
    b.texts.seal();
    // The import keeps the blocks as they are: no room to spare.
    b.held_out->shrink_to_fit();
    b.held_in->shrink_to_fit();
  } catch (...) {
    b.thrown = std::current_exception();
    b.parsed.resize(b.complete);
    try {
      b.texts.seal();
    } catch (...) {
      b.parsed.clear();  // the texts of the parsed lines are lost: none of them is added
    }
  }
}

// Threads that parse queued batches. The calling thread takes a batch nobody has started itself,
// so the import goes on (parsing inline) when no thread could be started. A batch may sit in the
// queue twice once the calling thread took and reused it: only the one that finds it queued parses it.
class ParsePool {
 public:
  explicit ParsePool(std::size_t threads) : wanted_(threads) {}
  ParsePool(const ParsePool&) = delete;
  ParsePool& operator=(const ParsePool&) = delete;
  ~ParsePool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Hands a filled batch out; `share` false keeps it for the calling thread alone.
  void submit(LineBatch& b, bool share) {
    if (share) start();
    std::lock_guard lock(mutex_);
    b.state.store(LineBatch::kQueued);
    if (share && !threads_.empty()) {
      queue_.push_back(&b);
      work_.notify_one();
    }
  }

  // Returns once `b` is parsed, parsing it here when nobody has started it.
  void finish(LineBatch& b) {
    int queued = LineBatch::kQueued;
    if (b.state.compare_exchange_strong(queued, LineBatch::kTaken)) {
      parse_batch(b, record_);
      b.state.store(LineBatch::kIdle);
      return;
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return b.state.load() == LineBatch::kIdle; });
  }

 private:
  void start() {
    if (started_) return;
    started_ = true;
    for (std::size_t i = 0; i < wanted_; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      }
      pthread_setname_np(threads_.back().native_handle(), "marrowvine-gson");  // the kernel keeps 15 bytes
    }
  }

  void work() {
    FastRecord record;
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      LineBatch* b = queue_.front();
      queue_.pop_front();
      int queued = LineBatch::kQueued;
      if (!b->state.compare_exchange_strong(queued, LineBatch::kTaken)) continue;
      lock.unlock();
      parse_batch(*b, record);
      lock.lock();
      b->state.store(LineBatch::kIdle);
      done_.notify_all();
    }
  }

  std::size_t wanted_;
  bool started_ = false;
  FastRecord record_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<LineBatch*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class Importer {
 public:
  Importer(graph::TraversalGraph& graph, const BudgetTick& tick) : graph_(graph), tick_(tick) {}

  ReportBuilder report;
  bool wrapped = false;
  std::uint64_t vertices_added = 0;
  std::uint64_t edges_added = 0;

  std::string position(std::uint64_t p) const { return position_text(wrapped, p); }

  std::expected<void, error::IOError> read_wrapped(PhysicalValue document) {
    std::optional<PhysicalValue> vertices;
    for (auto& e : document.object) {
      const auto k = e.key.view();
      if (k == "vertices") {
        vertices = std::move(e.value);
      } else if (k == "mode") {
        return std::unexpected(error::IOError(error::IOError::UnsupportedGraphSON{1, std::string(kTinkerPop2)}));
      } else {
        report.note(note_kind(NoteTag::UnknownKey, std::string(k)), "top level");
      }
    }
    if (!vertices || vertices->kind != Kind::Array)
      return std::unexpected(parse_error(1, "\"vertices\" must be an array of vertex objects"));
    auto items = std::move(vertices->array);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto r = vertex(std::move(items[i]), i + 1); !r) return r;
    }
    return {};
  }

  std::expected<void, error::IOError> vertex(PhysicalValue value, std::uint64_t pos) {
    if (value.kind != Kind::Object)
      return std::unexpected(parse_error(pos, fmt::format("{}: a vertex must be a JSON object", position(pos))));
    PhysicalValue *id_v = nullptr, *label_v = nullptr, *props_v = nullptr, *out_v = nullptr, *in_v = nullptr;
    for (auto& e : value.object) {
      const auto k = e.key.view();
      if (k == "id") id_v = &e.value;
      else if (k == "label") label_v = &e.value;
      else if (k == "properties") props_v = &e.value;
      else if (k == "outE") out_v = &e.value;
      else if (k == "inE") in_v = &e.value;
      else if (k == "_id" || k == "_type")
        return std::unexpected(error::IOError(error::IOError::UnsupportedGraphSON{pos, std::string(kTinkerPop2)}));
      else if (k == "@class")
        return std::unexpected(error::IOError(error::IOError::UnsupportedGraphSON{pos, std::string(kTyped10)}));
      else
        report.note(note_kind(NoteTag::UnknownKey, std::string(k)), position(pos));
    }
    std::optional<std::string> id;
    if (id_v != nullptr) id = decode_id(*id_v);
    const std::string shown = id ? *id : std::string();
    if (id && added_vertex(*id)) {
      report.note(note_kind(NoteTag::SkippedDuplicateVertexId),
                  fmt::format("{}: vertex \"{}\"", position(pos), shown));
      return {};
    }
    std::vector<std::string> labels;
    if (label_v != nullptr && label_v->kind == Kind::Str) {
      std::string_view rest = label_v->str.view();
      if (rest.find("::") != std::string_view::npos)
        report.note(note_kind(NoteTag::LabelsSplit),
                    fmt::format("{}: vertex \"{}\", label \"{}\"", position(pos), shown, rest));
      while (true) {
        const auto sep = rest.find("::");
        const auto piece = rest.substr(0, sep);
        if (!piece.empty()) labels.emplace_back(piece);
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 2);
      }
    }
    PropertyMap props;
    PropertyMap meta;
    std::optional<ElementProperty> held_meta;
    if (props_v != nullptr && props_v->kind == Kind::Object) {
      props = PropertyMap(props_v->object.size());
      for (auto& prop : props_v->object) {
        const std::string_view key = prop.key.view();
        std::vector<PhysicalValue> list;
        if (prop.value.kind == Kind::Object) {
          list.push_back(std::move(prop.value));
        } else if (prop.value.kind == Kind::Array) {
          list = std::move(prop.value.array);
        } else {
          report.note(note_kind(NoteTag::SkippedMalformedEntry),
                      fmt::format("{}: vertex \"{}\", property \"{}\"", position(pos), shown, key));
          continue;
        }
        value::PropertyArray values;
        std::vector<PropertyMap> metas;
        bool any_meta = false;
        for (auto& element : list) {
          if (element.kind != Kind::Object) {
            report.note(note_kind(NoteTag::SkippedMalformedEntry),
                        fmt::format("{}: vertex \"{}\", property \"{}\"", position(pos), shown, key));
            continue;
          }
          PhysicalValue* val = nullptr;
          PhysicalValue* meta_v = nullptr;
          for (auto& m : element.object) {
            if (m.key.view() == "value") val = &m.value;
            else if (m.key.view() == "properties") meta_v = &m.value;
          }
          if (val == nullptr) {
            report.note(note_kind(NoteTag::SkippedMalformedEntry),
                        fmt::format("{}: vertex \"{}\", property \"{}\" (no value)", position(pos), shown, key));
            continue;
          }
          auto decoded = decode_property(std::move(*val));
          if (!decoded) {
            note_skip(decoded.error(), fmt::format("{}: vertex \"{}\", property \"{}\"", position(pos), shown, key));
            continue;
          }
          PropertyMap m;
          if (meta_v != nullptr && meta_v->kind == Kind::Object) {
            for (auto& mp : meta_v->object) {
              auto md = decode_property(std::move(mp.value));
              if (!md) {
                note_skip(md.error(), fmt::format("{}: vertex \"{}\", meta-property \"{}\" of \"{}\"", position(pos),
                                                  shown, mp.key.view(), key));
                continue;
              }
              m.insert(value::SmallString(mp.key.view()), std::move(*md));
            }
          }
          if (!m.empty()) any_meta = true;
          values.push_back(std::move(*decoded));
          metas.push_back(std::move(m));
        }
        if (values.empty()) continue;
        ElementProperty stored;
        if (values.size() == 1) {
          stored = std::move(values[0]);
        } else {
          report.note(note_kind(NoteTag::MultiValuedAsArray),
                      fmt::format("{}: vertex \"{}\", property \"{}\"", position(pos), shown, key));
          stored = ElementProperty::array(std::move(values));
        }
        if (any_meta) {
          if (metas.size() == 1) {
            meta.insert(value::SmallString(key), ElementProperty::property_map(std::move(metas[0])));
          } else {
            value::PropertyArray per_value;
            per_value.reserve(metas.size());
            for (auto& m : metas) per_value.push_back(ElementProperty::property_map(std::move(m)));
            meta.insert(value::SmallString(key), ElementProperty::array(std::move(per_value)));
          }
          report.note(note_kind(NoteTag::MetaPropertiesInMetaKey),
                      fmt::format("{}: vertex \"{}\", property \"{}\"", position(pos), shown, key));
        }
        if (key == kMetaKey) {
          held_meta = std::move(stored);
        } else {
          props.insert(value::SmallString(key), std::move(stored));
        }
      }
    }
    if (!meta.empty()) {
      if (held_meta)
        report.note(note_kind(NoteTag::SkippedMetaKey), fmt::format("{}: vertex \"{}\"", position(pos), shown));
      props.insert(value::SmallString(kMetaKey), ElementProperty::property_map(std::move(meta)));
    } else if (held_meta) {
      props.insert(value::SmallString(kMetaKey), std::move(*held_meta));
    }
    std::optional<std::string_view> given;
    if (id) given = *id;
    auto added = graph_.add_vertex(given, std::move(labels), std::move(props));
    if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
    std::string stored_id(graph_.vertex_id(*added).value_or(std::string_view()));
    if (!id)
      report.note(note_kind(NoteTag::IdsGiven), fmt::format("{}: given id \"{}\"", position(pos), stored_id));
    if (vertex_flags_.size() <= added->index) vertex_flags_.resize(std::size_t{added->index} + 1, 0);
    vertex_flags_[added->index] = 0;
    remember(stored_id, added->index);
    ++vertices_added;
    if (auto t = tick(); !t) return t;
    if (out_v != nullptr) {
      vertex_flags_[added->index] |= kHadOutE;
      buffer_edges(std::move(*out_v), true, stored_id, added->index, pos);
    }
    if (in_v != nullptr) buffer_edges(std::move(*in_v), false, stored_id, added->index, pos);
    return {};
  }

  void buffer_edges(PhysicalValue value, bool is_out, const std::string& vertex_id, std::uint32_t vertex_slot,
                    std::uint64_t pos) {
    const std::string_view other_key = is_out ? "inV" : "outV";
    const std::string_view member_name = is_out ? "outE" : "inE";
    const ImportNoteKind entry_kind = note_kind(NoteTag::SkippedMalformedEntry);
    if (value.kind != Kind::Object) {
      note_lazy(entry_kind, [&] {
        return fmt::format("{}: vertex \"{}\", {} is not an object", position(pos), vertex_id, member_name);
      });
      return;
    }
    auto& list = is_out ? out_edges_ : in_edges_;
    for (auto& group : value.object) {
      const std::string_view label = group.key.view();
      auto bad_label = [&] {
        note_lazy(entry_kind,
                  [&] { return fmt::format("{}: vertex \"{}\", edge label \"{}\"", position(pos), vertex_id, label); });
      };
      if (group.value.kind != Kind::Array) {
        bad_label();
        continue;
      }
      for (auto& element : group.value.array) {
        if (element.kind != Kind::Object) {
          bad_label();
          continue;
        }
        PhysicalValue *id_v = nullptr, *props_v = nullptr, *other_v = nullptr;
        for (auto& m : element.object) {
          const auto k = m.key.view();
          if (k == "id") id_v = &m.value;
          else if (k == "properties") props_v = &m.value;
          else if (k == other_key) other_v = &m.value;
        }
        std::optional<std::string> id;
        if (id_v != nullptr) id = decode_id(*id_v);
        std::optional<std::string> other;
        if (other_v != nullptr) other = decode_id(*other_v);
        if (!other) {
          note_lazy(entry_kind, [&] {
            return fmt::format("{}: edge \"{}\" has no {}", position(pos), id ? *id : std::string(), other_key);
          });
          continue;
        }
        PropertyMap props;
        if (props_v != nullptr && props_v->kind == Kind::Object) {
          props = PropertyMap(props_v->object.size());
          for (auto& p : props_v->object) {
            auto d = decode_property(std::move(p.value));
            if (!d) {
              const ValueSkip& s = d.error();
              note_lazy(s.kind, [&] {
                std::string text = fmt::format("{}: edge \"{}\", property \"{}\"", position(pos),
                                               id ? *id : std::string(), p.key.view());
                if (s.reason) text = fmt::format("{} ({})", text, *s.reason);
                return text;
              });
              continue;
            }
            props.insert(value::SmallString(p.key.view()), std::move(*d));
          }
        }
        PendingEdge edge;
        edge.text = text_.put(id ? std::string_view(*id) : std::string_view(), *other, {});
        edge.has_id = id.has_value();
        edge.label = label_cache_.get(labels_, label);
        edge.known = vertex_slot;
        edge.props = (kGeneralMaps << 32) | props_.size();
        props_.push_back(std::move(props));
        edge.position = pos;
        list.push_back(edge);
      }
    }
  }

  // Adds one parsed line of the line form.
  std::expected<void, error::IOError> line(LineBatch& b, ParsedLine& p) {
    switch (p.kind) {
      case ParsedLine::Blank: return {};
      case ParsedLine::General: return vertex(std::move(b.values[p.value]), p.line_no);
      case ParsedLine::Common: break;
    }
    // A repeated id is noted the general way.
    if (added_vertex(p.id)) {
      auto parsed = value::read_json(p.text, kJsonNesting);
      if (!parsed) return std::unexpected(parse_error(p.line_no, parsed.error().to_string()));
      return vertex(std::move(*parsed), p.line_no);
    }
    auto added = graph_.add_vertex(p.id, std::move(p.labels), std::move(p.props));
    if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
    if (vertex_flags_.size() <= added->index) vertex_flags_.resize(std::size_t{added->index} + 1, 0);
    vertex_flags_[added->index] = p.has_out ? kHadOutE : 0;
    remember(graph_.vertex_id_at(added->index), added->index);
    ++vertices_added;
    if (auto t = tick(); !t) return t;
    // The copies stay where parsing put them: they learn the vertex and where their texts and maps went.
    for (std::uint32_t i = p.out_begin; i < p.out_end; ++i) {
      PendingEdge& edge = (*b.held_out)[i];
      edge.text += batch_texts_;
      if (edge.props != kNoMap) edge.props += batch_maps_;
      edge.known = added->index;
    }
    out_edges_.append(b.held_out, p.out_begin, p.out_end);
    for (std::uint32_t i = p.in_begin; i < p.in_end; ++i) {
      PendingEdge& edge = (*b.held_in)[i];
      edge.text += batch_texts_;
      edge.known = added->index;
    }
    in_edges_.append(b.held_in, p.in_begin, p.in_end);
    return {};
  }

  // Takes over what parsing made for a batch's copies, before its lines are added.
  void adopt(LineBatch& b) {
    batch_texts_ = text_.adopt(b.texts.sealed);
    batch_maps_ = std::uint64_t(map_blocks_.size()) << 32;
    if (!b.maps.empty()) map_blocks_.push_back(std::move(b.maps));
  }

  LabelNames& labels() { return labels_; }

  // `threads` besides the calling one resolve and check the held copies, each at least `per_thread` of them.
  std::expected<void, error::IOError> edges(std::size_t threads, std::size_t per_thread) {
    // The other ends, and the hashes of the ids (kNoKey: none given), on several threads.
    std::vector<std::uint64_t> keys(out_edges_.size());
    in_parts(out_edges_.size(), threads, per_thread, [&](std::size_t begin, std::size_t end) {
      out_edges_.for_range(begin, end, [&](std::size_t i, PendingEdge& e) {
        const auto t = text_.get(e.text);
        e.other_slot = endpoint(t[1]);
        keys[i] = e.has_id ? id_hash(t[0]) : kNoKey;
      });
    });
    {
      // The outE copies are added unless skipped. They enter their endpoints' edge lists and the
      // id index together once the last is in; until then the ids this import added are looked
      // up here (the texts stay where they are until the import ends). Only an id that more than
      // one copy gives can be added already.
      const absl::flat_hash_set<std::uint64_t> shared = shared_out_ids(std::move(keys));
      graph::EdgeLoader loader(graph_, out_edges_.size());
      absl::flat_hash_map<std::string_view, std::uint32_t> added;
      // Each list is let go of as it is gone through.
      for (; !out_edges_.empty(); out_edges_.pop_front()) {
        const PendingEdge& e = out_edges_.front();
        const auto t = text_.get(e.text);
        // A copy whose id this import added already is dropped.
        std::uint32_t* slot = nullptr;
        if (e.has_id && !shared.empty() && shared.contains(id_hash(t[0]))) {
          auto [it, fresh] = added.try_emplace(t[0], graph::kNoIndex);
          if (!fresh && it->second != graph::kNoIndex) {
            repeated_out_copy(it->second, e, t);
            continue;
          }
          slot = &it->second;
        }
        // The count entries an edge a few ahead updates, fetched while this one is added.
        if (const PendingEdge* a = out_edges_.ahead(kAhead); a != nullptr && a->other_slot != graph::kNoIndex)
          loader.prefetch(a->known, a->other_slot);
        auto r = add_edge(e, t, true, &loader);
        if (!r) return std::unexpected(std::move(r.error()));
        if (slot != nullptr) *slot = *r;
      }
    }
    // The inE copies are checked against the graph as it stands now, on several threads; the
    // verdicts hold until an inE copy is itself added, and from there on each is checked anew.
    const std::vector<InVerdict> ahead = check_in_copies(threads, per_thread);
    NearEdges near;
    bool graph_as_checked = true;
    for (std::size_t i = 0; !in_edges_.empty(); in_edges_.pop_front(), ++i) {
      PendingEdge& e = in_edges_.front();
      const auto t = text_.get(e.text);
      const InVerdict v = graph_as_checked ? ahead[i] : check_in_copy(e, t, near);
      if (v.kind == InVerdict::kAgrees || v.kind == InVerdict::kCovered) continue;
      if (v.kind == InVerdict::kDisagrees) {
        note_lazy(note_kind(NoteTag::EdgeCopiesDisagree),
                  [&] { return fmt::format("{}: edge \"{}\"", position(e.position), t[0]); });
        continue;
      }
      e.other_slot = v.other_slot;
      auto r = add_edge(e, t, false, nullptr);
      if (!r) return std::unexpected(std::move(r.error()));
      if (*r != graph::kNoIndex) graph_as_checked = false;
    }
    return {};
  }

 private:
  std::expected<void, error::IOError> tick() {
    if (!tick_) return {};
    if (auto t = tick_(graph_); !t) return std::unexpected(error::IOError(error::IOError::Graph{std::move(t.error())}));
    return {};
  }

  template <class F>
  void note_lazy(const ImportNoteKind& kind, F&& make) {
    if (report.keeps_example(kind)) {
      report.note(kind, make());
    } else {
      report.count(kind);
    }
  }

  void note_skip(const ValueSkip& s, std::string example) {
    if (s.reason) example = fmt::format("{} ({})", example, *s.reason);
    report.note(s.kind, std::move(example));
  }

  static constexpr std::uint8_t kHadOutE = 1;
  static constexpr std::size_t kAhead = 8;
  static constexpr std::size_t kNearLimit = 64;

  // What becomes of an inE copy: its outE copy was added and agrees or disagrees with it, its
  // source listed outE (that copy stands for it), or it is added with the other end in `other_slot`.
  struct InVerdict {
    enum Kind : std::uint8_t { kAgrees, kDisagrees, kCovered, kAdd };
    Kind kind = kAdd;
    std::uint32_t other_slot = graph::kNoIndex;
  };

  // The inE copies of one vertex come together, and their outE copies mostly ended at that vertex:
  // its in-edges, listed once, answer their id lookups before the id index is asked.
  struct NearEdges {
    std::vector<std::uint32_t> edges;
    std::uint32_t vertex = graph::kNoIndex;
  };

  // Only reads the graph and this importer, so that several threads may check at once.
  InVerdict check_in_copy(const PendingEdge& e, const std::array<std::string_view, 3>& t, NearEdges& near) const {
    if (e.has_id) {
      if (e.known != near.vertex) {
        near.vertex = e.known;
        near.edges.clear();
        const auto in = graph_.in_edges_at(e.known);
        if (in.size() <= kNearLimit)
          for (const auto& adj : in) near.edges.push_back(adj.edge);
      }
      std::optional<std::uint32_t> slot;
      bool answered = false;
      for (const std::uint32_t s : near.edges) {
        if (graph_.edge_id_at(s) != t[0]) continue;
        // Ids are unique: this is the one edge under the id.
        answered = true;
        if (s < edge_given_id_.size() && edge_given_id_[s]) slot = s;
        break;
      }
      if (!answered) slot = added_edge(t[0]);
      if (slot) return {same_edge(*slot, e, t[1], false) ? InVerdict::kAgrees : InVerdict::kDisagrees, graph::kNoIndex};
      return {InVerdict::kAdd, endpoint(t[1])};
    }
    const std::uint32_t other = endpoint(t[1]);
    if (other != graph::kNoIndex && (flags_of(other) & kHadOutE) != 0) return {InVerdict::kCovered, other};
    return {InVerdict::kAdd, other};
  }

  // The verdicts on all held inE copies, in their order, against the graph as it stands.
  std::vector<InVerdict> check_in_copies(std::size_t threads, std::size_t per_thread) {
    std::vector<InVerdict> out(in_edges_.size());
    in_parts(in_edges_.size(), threads, per_thread, [&](std::size_t begin, std::size_t end) {
      NearEdges near;
      in_edges_.for_range(begin, end, [&](std::size_t i, const PendingEdge& e) {
        out[i] = check_in_copy(e, text_.get(e.text), near);
      });
    });
    return out;
  }

  // Runs `f` on consecutive parts of [0, n): up to `threads` besides the calling one, each with at
  // least `per_thread` items. The first exception a part threw is thrown here once all are done.
  template <class F>
  static void in_parts(std::size_t n, std::size_t threads, std::size_t per_thread, F&& f) {
    const std::size_t parts = std::min(threads + 1, std::max<std::size_t>(1, n / std::max<std::size_t>(per_thread, 1)));
    std::vector<std::exception_ptr> failed(parts);
    const auto run = [&](std::size_t part, std::size_t begin, std::size_t end) {
      try {
        f(begin, end);
      } catch (...) {
        failed[part] = std::current_exception();
      }
    };
    std::vector<std::thread> helpers;
    std::size_t begin = 0;
    // The calling thread takes the last part, and any a thread could not be started for.
    for (std::size_t k = 1; k < parts; ++k) {
      const std::size_t end = n * k / parts;
      try {
        helpers.emplace_back(run, k - 1, begin, end);
      } catch (const std::system_error&) {
        break;
      }
      pthread_setname_np(helpers.back().native_handle(), "marrowvine-gson");
      begin = end;
    }
    run(parts - 1, begin, n);
    for (auto& h : helpers) h.join();
    for (const auto& e : failed)
      if (e) std::rethrow_exception(e);
  }

  // Never kNoKey.
  static std::uint64_t id_hash(std::string_view id) {
    const std::uint64_t h = std::hash<std::string_view>{}(id);
    return h == kNoKey ? 0 : h;
  }
  static constexpr std::uint64_t kNoKey = ~std::uint64_t{0};

  // The hashes of the ids that more than one held outE copy gives. Most ids come once: a bit per
  // bucket of hashes, set twice, picks out the few hashes that may repeat, and only those are sorted.
  absl::flat_hash_set<std::uint64_t> shared_out_ids(std::vector<std::uint64_t> keys) const {
    keys.erase(std::remove(keys.begin(), keys.end(), kNoKey), keys.end());
    unsigned shift = 64 - 10;
    while (shift > 32 && (std::uint64_t(1) << (64 - shift)) < 8 * keys.size()) --shift;
    const auto bucket = [&](std::uint64_t k) { return std::size_t((k * 0x9E3779B97F4A7C15ull) >> shift); };
    const std::size_t words = (std::size_t(1) << (64 - shift)) / 64;
    std::vector<std::uint64_t> once(words, 0), twice(words, 0);
    for (const std::uint64_t k : keys) {
      const std::size_t b = bucket(k);
      const std::uint64_t bit = std::uint64_t(1) << (b % 64);
      if ((once[b / 64] & bit) != 0) twice[b / 64] |= bit;
      once[b / 64] |= bit;
    }
    std::vector<std::uint64_t> maybe;
    for (const std::uint64_t k : keys) {
      const std::size_t b = bucket(k);
      if ((twice[b / 64] >> (b % 64) & 1) != 0) maybe.push_back(k);
    }
    std::sort(maybe.begin(), maybe.end());
    absl::flat_hash_set<std::uint64_t> out;
    for (std::size_t i = 1; i < maybe.size(); ++i)
      if (maybe[i] == maybe[i - 1]) out.insert(maybe[i]);
    return out;
  }

  // Digits only, no leading zero, at most 18 of them.
  static bool plain_decimal(std::string_view id, std::uint64_t& n) {
    if (id.empty() || id.size() > 18 || (id[0] == '0' && id.size() > 1)) return false;
    std::uint64_t v = 0;
    for (const char c : id) {
      const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
      if (d > 9) return false;
      v = v * 10 + d;
    }
    n = v;
    return true;
  }

  // A vertex this import added: a plain decimal id in the table when it fits, any other in the map.
  void remember(std::string_view id, std::uint32_t slot) {
    ++remembered_;
    std::uint64_t n;
    if (plain_decimal(id, n)) {
      if (n >= decimal_slots_.size()) {
        // Automatic ids and most files' ids run from about 0 up: a table a few times the count covers them.
        if (n < 4 * (remembered_ + 1024)) {
          decimal_slots_.resize(std::max<std::size_t>(std::size_t(n) + 1, 2 * decimal_slots_.size()), 0);
        } else {
          decimal_whole_ = false;
        }
      }
      if (n < decimal_slots_.size()) {
        decimal_slots_[std::size_t(n)] = slot + 1;
        return;
      }
    }
    vertex_slots_.emplace(id, slot);
  }

  // Whether this import added a vertex with this id.
  bool added_vertex(std::string_view id) const {
    std::uint64_t n;
    if (plain_decimal(id, n)) {
      if (n < decimal_slots_.size() && decimal_slots_[n] != 0) return true;
      if (decimal_whole_) return false;
    }
    return vertex_slots_.contains(id);
  }

  std::uint8_t flags_of(std::uint32_t slot) const { return slot < vertex_flags_.size() ? vertex_flags_[slot] : 0; }
  // The slot of the vertex with this id: one this import added, else one the graph held before.
  std::uint32_t endpoint(std::string_view id) const {
    std::uint64_t n;
    if (plain_decimal(id, n)) {
      if (n < decimal_slots_.size() && decimal_slots_[n] != 0) return decimal_slots_[n] - 1;
      if (decimal_whole_) return graph_.find_vertex_slot(id).value_or(graph::kNoIndex);
    }
    if (auto it = vertex_slots_.find(id); it != vertex_slots_.end()) return it->second;
    return graph_.find_vertex_slot(id).value_or(graph::kNoIndex);
  }

  // The slot of the edge this import added under a file-given id.
  std::optional<std::uint32_t> added_edge(std::string_view id) const {
    auto h = graph_.find_edge(id);
    if (!h || h->index >= edge_given_id_.size() || !edge_given_id_[h->index]) return std::nullopt;
    return h->index;
  }

  // Whether a copy names the same label and endpoints as the stored edge.
  bool same_edge(std::uint32_t slot, const PendingEdge& e, std::string_view other, bool is_out) const {
    if (graph_.edge_label_at(slot).value_or(std::string_view()) != labels_.name(e.label)) return false;
    const auto known = is_out ? graph_.edge_source_at(slot) : graph_.edge_target_at(slot);
    const auto far = is_out ? graph_.edge_target_at(slot) : graph_.edge_source_at(slot);
    return known.index == e.known && graph_.vertex_id_at(far.index) == other;
  }

  // An outE copy under an id this import added (to the edge in `slot`): dropped, with a note unless
  // it is the same edge.
  void repeated_out_copy(std::uint32_t slot, const PendingEdge& e, const std::array<std::string_view, 3>& t) {
    if (same_edge(slot, e, t[1], true)) return;
    note_lazy(note_kind(NoteTag::SkippedDuplicateEdgeId),
              [&] { return fmt::format("{}: edge \"{}\"", position(e.position), t[0]); });
  }

  PropertyMap edge_properties(const PendingEdge& e, std::string_view code) {
    if (e.props != kNoMap) {
      const std::size_t i = std::size_t(e.props & 0xFFFFFFFFu);
      const std::uint64_t block = e.props >> 32;
      return std::move(block == kGeneralMaps ? props_[i] : map_blocks_[std::size_t(block)][i]);
    }
    if (e.coded) return PropCode::decode(code);
    return PropertyMap();
  }

  // The slot of the edge added, or kNoIndex when the copy was skipped. The outE copies go through
  // `loader`, which the caller vouches never saw their ids.
  std::expected<std::uint32_t, error::IOError> add_edge(const PendingEdge& e, const std::array<std::string_view, 3>& t,
                                                        bool is_out, graph::EdgeLoader* loader) {
    if (e.other_slot == graph::kNoIndex) {
      note_lazy(note_kind(NoteTag::SkippedMissingEndpoint), [&] {
        const std::string known(graph_.vertex_id_at(e.known));
        const std::string other(t[1]);
        return fmt::format("{}: edge \"{}\" from \"{}\" to \"{}\"", position(e.position),
                           e.has_id ? t[0] : std::string_view(), is_out ? known : other, is_out ? other : known);
      });
      return graph::kNoIndex;
    }
    const std::uint32_t from = is_out ? e.known : e.other_slot;
    const std::uint32_t to = is_out ? e.other_slot : e.known;
    std::optional<std::string_view> id;
    if (e.has_id) id = t[0];
    // The label as the store takes it, made once per label.
    if (label_forms_.size() <= e.label) label_forms_.resize(std::size_t{e.label} + 1);
    if (!label_forms_[e.label]) {
      const std::string& name = labels_.name(e.label);
      label_forms_[e.label] = name.empty() ? std::optional<std::string>() : std::optional<std::string>(name);
    }
    const std::optional<std::string>& label = *label_forms_[e.label];
    std::uint32_t slot;
    if (loader != nullptr) {
      auto added = loader->add_checked(id, label, from, to, edge_properties(e, t[2]), false);
      if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
      slot = *added;
    } else {
      auto added = graph_.add_edge(id, label, graph_.vertex_handle_at(from), graph_.vertex_handle_at(to),
                                   edge_properties(e, t[2]));
      if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
      slot = added->index;
    }
    if (e.has_id) {
      if (edge_given_id_.size() <= slot)
        edge_given_id_.resize(std::max<std::size_t>(std::size_t{slot} + 1, 2 * edge_given_id_.size()), false);
      edge_given_id_[slot] = true;
    }
    ++edges_added;
    if (auto r = tick(); !r) return std::unexpected(std::move(r.error()));
    return slot;
  }

  graph::TraversalGraph& graph_;
  const BudgetTick& tick_;
  // Held copies, their texts, labels and decoded property maps (general path).
  HeldCopies out_edges_;
  HeldCopies in_edges_;
  TextArena text_;
  LabelNames labels_;
  LabelCache label_cache_;
  // By label number, once an edge of it is added.
  std::vector<std::optional<std::optional<std::string>>> label_forms_;
  // The decoded maps: the general path's, and those of each batch parsed ahead (a block each).
  static constexpr std::uint64_t kGeneralMaps = 0xFFFFFFFFu;
  std::deque<PropertyMap> props_;
  std::deque<std::vector<PropertyMap>> map_blocks_;
  // Where the texts and maps of the batch being added went (added to their handles).
  std::uint64_t batch_texts_ = 0, batch_maps_ = 0;
  // The vertices this import added, by id: whether an id is used in the file, and the endpoints.
  // The plain decimal ids: 1 + slot by id, 0 where none. Not whole once a decimal id too large for
  // it was added (then a miss asks the map).
  std::vector<std::uint32_t> decimal_slots_;
  bool decimal_whole_ = true;
  // The other ids.
  absl::flat_hash_map<std::string, std::uint32_t, IdHash, IdEq> vertex_slots_;
  std::uint64_t remembered_ = 0;
  // By vertex slot: kHadOutE.
  std::vector<std::uint8_t> vertex_flags_;
  // By edge slot: added by this import under an id the file gave.
  std::vector<bool> edge_given_id_;
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

namespace {

constexpr std::size_t kBatchBytes = std::size_t(1) << 20;
// Parsing, and making the held copies ready, is most of the work per line: up to this many
// threads keep ahead of the calling one.
constexpr std::size_t kParseThreads = 7;
// Below this many held edge copies per thread, a thread costs more than it saves.
constexpr std::size_t kCopiesPerCheckThread = std::size_t(1) << 15;
constexpr std::size_t kMaxCheckThreads = 15;

// Threads besides the calling one.
std::size_t parse_threads(const LineParsing& parsing) {
  return parsing.threads ? *parsing.threads : std::min<std::size_t>(base::usable_processors() - 1, kParseThreads);
}
// The held copies are resolved and checked with nothing else running: every processor helps.
std::size_t check_threads(const LineParsing& parsing) {
  return parsing.threads ? *parsing.threads : std::min<std::size_t>(base::usable_processors() - 1, kMaxCheckThreads);
}

// Reads lines into `b` until it holds `bytes` of text. False when nothing follows: the input ended,
// or reading stopped at a fault, kept in `b.stop`.
bool fill_batch(LineBatch& b, Input& input, std::string& spill, std::size_t max, std::size_t& line_no,
                std::size_t bytes) {
  b.clear();
  while (b.text.size() < bytes) {
    ++line_no;
    std::string_view line;
    auto got = input.next(line, spill, max + 2);
    if (!got) {
      b.stop = std::move(got.error());
      return false;
    }
    if (!*got) return false;
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.size() > max) {
      b.stop = error::IOError(error::IOError::InputTooLarge{line_no, max});
      return false;
    }
    b.lines.push_back(LineRef{b.text.size(), line.size(), line_no});
    b.text.append(line);
  }
  return true;
}

// The lines after the first record, parsed ahead in batches and added in line order.
std::expected<void, error::IOError> read_lines(Importer& imp, Input& input, std::size_t max, std::size_t line_no,
                                               const LineParsing& parsing) {
  const std::size_t threads = parse_threads(parsing);
  const std::size_t bytes = parsing.batch_bytes != 0 ? parsing.batch_bytes : kBatchBytes;
  const std::size_t ahead = 2 * (threads + 1);
  std::string spill;
  // Declared before the pool: its threads are joined before the batches go.
  std::deque<std::unique_ptr<LineBatch>> flight;
  std::vector<std::unique_ptr<LineBatch>> spare;
  ParsePool pool(threads);
  bool more = true;
  while (true) {
    while (more && flight.size() < ahead) {
      std::unique_ptr<LineBatch> b;
      if (spare.empty()) {
        b = std::make_unique<LineBatch>();
      } else {
        b = std::move(spare.back());
        spare.pop_back();
      }
      more = fill_batch(*b, input, spill, max, line_no, bytes);
      b->labels = &imp.labels();
      if (b->lines.empty() && !b->stop) {
        spare.push_back(std::move(b));
        break;
      }
      // A batch alone in flight is parsed here; once there are more, the threads help.
      pool.submit(*b, more || !flight.empty());
      flight.push_back(std::move(b));
    }
    if (flight.empty()) return {};
    LineBatch& b = *flight.front();
    pool.finish(b);
    imp.adopt(b);
    for (ParsedLine& p : b.parsed)
      if (auto r = imp.line(b, p); !r) return r;
    if (b.thrown) std::rethrow_exception(b.thrown);
    if (b.fault) return std::unexpected(std::move(*b.fault));
    if (b.stop) return std::unexpected(std::move(*b.stop));
    b.clear();
    spare.push_back(std::move(flight.front()));
    flight.pop_front();
  }
}

}  // namespace

std::expected<ImportReport, error::IOError> GraphSONImport::import_outside_units(graph::TraversalGraph& graph,
                                                                                 std::istream& in,
                                                                                 const BudgetTick& tick) const {
  return import_with_parsing(*this, graph, in, tick, LineParsing{});
}

std::expected<ImportReport, error::IOError> import_with_parsing(const GraphSONImport& options,
                                                                graph::TraversalGraph& graph, std::istream& in,
                                                                const BudgetTick& tick, const LineParsing& parsing) {
  Importer imp(graph, tick);
  Input input(in);
  const std::size_t max = std::size_t(options.max_text_bytes);
  std::size_t line_no = 0;
  std::string spill;
  std::string_view line;
  // Up to the first record, which tells the line form from one document.
  while (true) {
    ++line_no;
    auto got = input.next(line, spill, max + 2);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) break;
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.size() > max) return std::unexpected(error::IOError(error::IOError::InputTooLarge{line_no, max}));
    if (!value::is_valid_utf8(line)) return std::unexpected(parse_error(line_no, "the line is not valid UTF-8"));
    std::string_view text = line;
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    if (blank(text)) continue;
    auto parsed = value::read_json(text, kJsonNesting);
    if (parsed) {
      if (is_wrapped(*parsed)) {
        imp.wrapped = true;
        if (auto r = imp.read_wrapped(std::move(*parsed)); !r) return std::unexpected(std::move(r.error()));
      } else if (auto r = imp.vertex(std::move(*parsed), line_no); !r) {
        return std::unexpected(std::move(r.error()));
      }
      if (auto r = read_lines(imp, input, max, line_no, parsing); !r) return std::unexpected(std::move(r.error()));
      break;
    }
    if (!opens_document(text)) return std::unexpected(parse_error(line_no, parsed.error().to_string()));
    // The first line opens a document that spans the rest of the input.
    std::string document(text);
    document += '\n';
    const std::size_t room = max > document.size() ? max - document.size() : 0;
    std::string rest;
    if (auto r = input.rest(rest, room + 1); !r) return std::unexpected(std::move(r.error()));
    if (rest.size() > room) return std::unexpected(error::IOError(error::IOError::InputTooLarge{line_no, max}));
    if (!value::is_valid_utf8(rest)) return std::unexpected(parse_error(line_no, "the input is not valid UTF-8"));
    document += rest;
    rest = std::string();
    auto whole = value::read_json(document, kJsonNesting);
    if (!whole) return std::unexpected(parse_error(line_no, whole.error().to_string()));
    if (is_wrapped(*whole)) {
      imp.wrapped = true;
      if (auto r = imp.read_wrapped(std::move(*whole)); !r) return std::unexpected(std::move(r.error()));
    } else if (auto r = imp.vertex(std::move(*whole), line_no); !r) {
      return std::unexpected(std::move(r.error()));
    }
    break;
  }
  const std::size_t per_thread = parsing.copies_per_check != 0 ? parsing.copies_per_check : kCopiesPerCheckThread;
  if (auto r = imp.edges(check_threads(parsing), per_thread); !r) return std::unexpected(std::move(r.error()));
  graph.shrink_to_fit();
  const auto v = imp.vertices_added, e = imp.edges_added;
  return std::move(imp.report).finish(v, e);
}

// ---- Writer --------------------------------------------------------------------------------------

namespace {

enum class Direction { In, Out };

std::expected<void, PhysicalError> write_properties_object(const PropertyMap& map, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& e : map) {
    if (!first) out += ',';
    first = false;
    if (auto w = value::physical::write_json_string(out, e.key.view()); !w) return w;
    out += ':';
    if (auto w = write_typed(e.value, out); !w) return w;
  }
  out += '}';
  return {};
}

std::expected<void, PhysicalError> write_edges(const graph::TraversalGraph& g, graph::AdjRange edges, Direction dir,
                                               std::string& out) {
  if (edges.empty()) return {};
  // Label groups in the order their labels are first met; edges keep list order (newest first).
  std::vector<std::pair<std::string_view, std::vector<std::uint32_t>>> groups;
  for (const auto& adj : edges) {
    const auto label = g.edge_label_at(adj.edge).value_or(std::string_view("edge"));
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& grp) { return grp.first == label; });
    if (it == groups.end()) {
      groups.emplace_back(label, std::vector<std::uint32_t>{});
      it = groups.end() - 1;
    }
    it->second.push_back(adj.edge);
  }
  out += dir == Direction::In ? R"(,"inE":{)" : R"(,"outE":{)";
  bool first_group = true;
  for (const auto& [label, slots] : groups) {
    if (!first_group) out += ',';
    first_group = false;
    if (auto w = value::physical::write_json_string(out, label); !w) return w;
    out += ":[";
    bool first = true;
    for (const std::uint32_t slot : slots) {
      if (!first) out += ',';
      first = false;
      out += R"({"id":)";
      if (auto w = value::physical::write_json_string(out, g.edge_id_at(slot)); !w) return w;
      const auto other = dir == Direction::In ? g.edge_source_at(slot) : g.edge_target_at(slot);
      out += dir == Direction::In ? R"(,"outV":)" : R"(,"inV":)";
      if (auto w = value::physical::write_json_string(out, g.vertex_id_at(other.index)); !w) return w;
      const PropertyMap* props = g.edge_properties_at(slot);
      if (props != nullptr && !props->empty()) {
        out += R"(,"properties":)";
        if (auto w = write_properties_object(*props, out); !w) return w;
      }
      out += '}';
    }
    out += ']';
  }
  out += '}';
  return {};
}

const PropertyMap* meta_plan(const PropertyMap& props) {
  const ElementProperty* meta = props.get(kMetaKey);
  if (meta == nullptr || meta->kind() != value::PropertyKind::PropertyMap || meta->map().empty()) return nullptr;
  for (const auto& e : meta->map()) {
    if (e.key.view() == kMetaKey) return nullptr;
    const ElementProperty* prop = props.get(e.key.view());
    if (prop == nullptr) return nullptr;
    const ElementProperty& m = e.value;
    if (m.kind() == value::PropertyKind::PropertyMap) {
      if (m.map().empty()) return nullptr;
      continue;
    }
    if (!m.is_array() || !prop->is_array() || prop->items().size() < 2 || m.items().size() != prop->items().size())
      return nullptr;
    bool any = false;
    for (const auto& item : m.items()) {
      if (item.kind() != value::PropertyKind::PropertyMap) return nullptr;
      if (!item.map().empty()) any = true;
    }
    if (!any) return nullptr;
  }
  return &meta->map();
}

std::expected<void, PhysicalError> write_vp_entry(const ElementProperty& v, const ElementProperty* meta,
                                                  std::int64_t& entry, std::string& out) {
  out += R"({"id":{"@type":"g:Int64","@value":)";
  out += decimal(entry);
  ++entry;
  out += R"(},"value":)";
  if (auto w = write_typed(v, out); !w) return w;
  if (meta != nullptr && meta->kind() == value::PropertyKind::PropertyMap && !meta->map().empty()) {
    out += R"(,"properties":)";
    if (auto w = write_properties_object(meta->map(), out); !w) return w;
  }
  out += '}';
  return {};
}

}  // namespace

std::expected<bool, PhysicalError> write_vertex(const graph::TraversalGraph& g, graph::VertexHandle h,
                                                std::int64_t& entry, std::string& out) {
  if (h.index >= g.vertex_slot_count() || !g.is_live(h)) return false;
  out += R"({"id":)";
  if (auto w = value::physical::write_json_string(out, g.vertex_id_at(h.index)); !w) return std::unexpected(w.error());
  out += R"(,"label":)";
  const auto labels = g.vertex_labels_at(h.index);
  std::string label_text;
  if (labels.size() == 0) {
    label_text = "vertex";
  } else {
    bool first = true;
    for (auto l : labels) {
      if (!first) label_text += "::";
      first = false;
      label_text.append(std::string_view(l));
    }
  }
  if (auto w = value::physical::write_json_string(out, label_text); !w) return std::unexpected(w.error());
  if (auto w = write_edges(g, g.in_edges_at(h.index), Direction::In, out); !w) return std::unexpected(w.error());
  if (auto w = write_edges(g, g.out_edges_at(h.index), Direction::Out, out); !w) return std::unexpected(w.error());
  const PropertyMap& props = g.vertex_properties_at(h.index);
  const PropertyMap* plan = meta_plan(props);
  bool any = false;
  for (const auto& e : props) {
    if (plan != nullptr && e.key.view() == kMetaKey) continue;
    out += any ? "," : R"(,"properties":{)";
    any = true;
    if (auto w = value::physical::write_json_string(out, e.key.view()); !w) return std::unexpected(w.error());
    out += ":[";
    const ElementProperty* m = plan != nullptr ? plan->get(e.key.view()) : nullptr;
    if (m != nullptr && m->is_array() && e.value.is_array()) {
      const std::size_t n = std::min(m->items().size(), e.value.items().size());
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        if (auto w = write_vp_entry(e.value.items()[i], &m->items()[i], entry, out); !w)
          return std::unexpected(w.error());
      }
    } else if (auto w = write_vp_entry(e.value, m, entry, out); !w) {
      return std::unexpected(w.error());
    }
    out += ']';
  }
  out += any ? "}}" : "}";
  return true;
}

std::expected<void, error::IOError> graphson_export(const graph::TraversalGraph& g, const ByteSink& sink) {
  std::int64_t entry = 0;
  std::string line;
  const std::uint32_t n = g.vertex_slot_count();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!g.vertex_slot_occupied(i)) continue;
    line.clear();
    auto written = write_vertex(g, g.vertex_handle_at(i), entry, line);
    if (!written) return std::unexpected(physical_to_io(written.error()));
    if (!*written) continue;
    line += '\n';
    if (auto s = sink(line); !s) {
      error::OsError source;
      source.text = s.error();
      return std::unexpected(error::IOError(error::IOError::FileWrite{"<GraphSON output>", std::move(source)}));
    }
  }
  return {};
}

}  // namespace marrowvine::io::graphson
