#include "io/graphml.hpp"
#include "io/graphml_parsing.hpp"
#include "io/graphml_split.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/strings/string_view.h>
#include <libxml/xmlerror.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "base/prefetch.hpp"
#include "base/processors.hpp"
#include "base/rwlock.hpp"
#include "graph/bulk_load.hpp"
#include "graph/schema/nested.hpp"
#include "graph/schema/schema.hpp"
#include "value/json_reader.hpp"
#include "value/number.hpp"
#include "value/physical.hpp"
#include "value/value_map.hpp"

namespace marrowvine::io {

using value::ElementProperty;
using value::PropertyKind;
using value::PropertyMap;

std::optional<AttrType> attr_type_from_str(std::string_view text) {
  // "boolean" is the GraphML standard's word, which other tools write and expect.
  if (text == "bool" || text == "boolean") return AttrType::Bool;
  if (text == "string") return AttrType::String;
  if (text == "float") return AttrType::Float;
  if (text == "double") return AttrType::Double;
  if (text == "int") return AttrType::Int;
  if (text == "long") return AttrType::Long;
  return std::nullopt;
}

std::string_view attr_type_name(AttrType t) {
  switch (t) {
    case AttrType::Bool: return "boolean";
    case AttrType::String: return "string";
    case AttrType::Float: return "float";
    case AttrType::Double: return "double";
    case AttrType::Int: return "int";
    case AttrType::Long: return "long";
  }
  return "string";
}

namespace {

bool gml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims Unicode white space (no-break and em spaces, line and paragraph separators among it),
// so a value written by a word processor still parses; bytes that are not UTF-8 stop the trim.
std::string_view gml_trim(std::string_view s) {
  if (s.size() > std::size_t(INT32_MAX)) {
    // Beyond what the UTF-8 macros index; no number or boolean is that long anyway.
    while (!s.empty() && gml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && gml_space(s.back())) s.remove_suffix(1);
    return s;
  }
  const char* p = s.data();
  const auto length = static_cast<std::int32_t>(s.size());
  std::int32_t begin = 0;
  while (begin < length) {
    const auto b = static_cast<unsigned char>(p[begin]);
    if (b < 0x80) {
      if (!gml_space(char(b))) break;
      ++begin;
      continue;
    }
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    const auto b = static_cast<unsigned char>(p[end - 1]);
    if (b < 0x80) {
      if (!gml_space(char(b))) break;
      --end;
      continue;
    }
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(std::size_t(begin), std::size_t(end - begin));
}

bool gml_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

std::optional<std::int64_t> gml_parse_int(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed with the sign so the most negative value fits.
  std::string text = negative ? "-" : "";
  text.append(t);
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> gml_parse_float(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  double v = 0;
  if (gml_iequals(t, "inf") || gml_iequals(t, "infinity")) {
    v = HUGE_VAL;
  } else if (gml_iequals(t, "nan")) {
    v = std::nan("");
  } else {
    // digits [. digits] [e [sign] digits], with digits on at least one side of the point
    std::size_t i = 0, before = 0, after = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++before;
    if (i < t.size() && t[i] == '.') {
      ++i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++after;
    }
    if (before + after == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      std::size_t exp_digits = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp_digits;
      if (exp_digits == 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (ptr != t.data() + t.size()) return std::nullopt;
    // Out of range: from_chars leaves v alone; the text still names a number.
    if (ec == std::errc::result_out_of_range) {
      v = std::strtod(std::string(t).c_str(), nullptr);
    } else if (ec != std::errc()) {
      return std::nullopt;
    }
  }
  if (negative) v = -v;
  if (v == 0.0) v = 0.0;  // no negative zero
  return v;
}

}  // namespace

std::expected<ElementProperty, error::IOError> parse_attr_value(std::string_view key_id, std::string_view key_name,
                                                              AttrType type, std::string_view text) {
  auto refuse = [&](std::string_view expected) {
    return std::unexpected(error::IOError(error::IOError::InvalidAttributeValue{
        std::string(key_id), std::string(key_name), std::string(text), std::string(expected)}));
  };
  switch (type) {
    case AttrType::String: return ElementProperty::string(text);
    case AttrType::Bool: {
      const auto t = gml_trim(text);
      if (gml_iequals(t, "true") || t == "1") return ElementProperty::boolean(true);
      if (gml_iequals(t, "false") || t == "0") return ElementProperty::boolean(false);
      return refuse("boolean (true/false/1/0)");
    }
    case AttrType::Int:
    case AttrType::Long: {
      auto v = gml_parse_int(gml_trim(text));
      if (!v) return refuse(attr_type_name(type));
      return ElementProperty::integer(*v);
    }
    case AttrType::Float:
    case AttrType::Double: {
      auto v = gml_parse_float(gml_trim(text));
      if (!v) return refuse(attr_type_name(type));
      return ElementProperty::floating(*v);
    }
  }
  return refuse("string");
}

namespace {

std::string gml_float_text(double v) {
  std::string out;
  value::floattext::write_plain(out, v);
  return out;
}

}  // namespace

std::expected<std::optional<std::string>, error::IOError> physical_text(std::string_view name,
                                                                      const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::Null: return std::optional<std::string>();
    case PropertyKind::String: return std::optional<std::string>(std::string(v.str().view()));
    case PropertyKind::Boolean: return std::optional<std::string>(v.boolean_value() ? "true" : "false");
    case PropertyKind::Number: {
      const auto& n = v.number();
      if (n.is_int()) return std::optional<std::string>(std::to_string(n.as_int()));
      if (!std::isfinite(n.as_float()))
        return std::unexpected(
            error::IOError(error::IOError::NonFiniteFloat{std::string(name), gml_float_text(n.as_float())}));
      return std::optional<std::string>(gml_float_text(n.as_float()));
    }
    default: break;
  }
  const value::PhysicalValue lowered = value::physical::lower(v);
  using K = value::PhysicalValue::Kind;
  switch (lowered.kind) {
    case K::Null: return std::optional<std::string>();
    case K::Bool: return std::optional<std::string>(lowered.b ? "true" : "false");
    case K::Int: return std::optional<std::string>(std::to_string(lowered.i));
    case K::Float:
      if (!std::isfinite(lowered.f))
        return std::unexpected(
            error::IOError(error::IOError::NonFiniteFloat{std::string(name), gml_float_text(lowered.f)}));
      return std::optional<std::string>(gml_float_text(lowered.f));
    case K::Str: return std::optional<std::string>(std::string(lowered.str.view()));
    case K::Array:
    case K::Object: break;
  }
  std::string out;
  if (auto w = value::physical::write_json(lowered, out); !w) {
    if (w.error().kind == value::PhysicalError::Kind::NonFiniteFloat)
      return std::unexpected(
          error::IOError(error::IOError::NonFiniteFloat{std::string(name), gml_float_text(w.error().value)}));
    return std::unexpected(error::IOError(error::IOError::InvalidAttributeValue{
        std::string(name), std::string(name), w.error().to_string(), "string"}));
  }
  return std::optional<std::string>(std::move(out));
}

// ---------------------------------------------------------------------------------------------------------
// Declared properties: GraphML types only booleans, numbers and texts, so where the target's schema
// declares a property, its value is brought to the declared type before the element is added.

namespace {

// The schema node a GraphML value is lifted to.
class GmlDeclared final : public value::DeclaredType {
 public:
  explicit GmlDeclared(const graph::schema::PropertySchema& node) : node_(node) {}
  std::string non_null_type_name() const override { return node_.non_null_type_name(); }
  std::expected<ElementProperty, std::pair<ElementProperty, std::string_view>> coerce(ElementProperty v) const override {
    auto r = graph::schema::coerce::coerce_to_declared(std::move(v), node_);
    if (!r) return std::unexpected(std::pair<ElementProperty, std::string_view>(std::move(r.error().value), r.error().reason));
    return std::move(*r);
  }
  bool conforms_to(const ElementProperty& v) const override { return graph::schema::coerce::conforms_to(node_, v); }

 private:
  const graph::schema::PropertySchema& node_;
};

// The kinds a declaration admits, union members flattened; none when it, or one member, names no types.
std::optional<std::vector<graph::schema::JsonType>> gml_declared_kinds(const graph::schema::PropertySchema& node) {
  std::vector<graph::schema::JsonType> kinds;
  if (node.any_of) {
    for (const auto& member : *node.any_of) {
      auto more = gml_declared_kinds(member);
      if (!more) return std::nullopt;
      kinds.insert(kinds.end(), more->begin(), more->end());
    }
    if (!node.types) return kinds;
  }
  if (!node.types) return std::nullopt;
  kinds.insert(kinds.end(), node.types->begin(), node.types->end());
  return kinds;
}

using GmlDeclarations = std::vector<std::pair<std::size_t, graph::schema::PropertySchema>>;

// The declarations of the properties the schema declares, by position in `props`; the schema's
// lock is held only while they are copied out.
GmlDeclarations gml_declarations(const graph::TraversalGraph& graph, bool vertex,
                                 std::span<const std::string> labels, const PropertyMap& props) {
  GmlDeclarations out;
  if (labels.empty() || props.empty()) return out;
  const auto& cell = graph.schema_cell();
  base::SharedGuard guard(cell->lock);
  const auto& schema = cell->schema;
  if (vertex ? schema.vertices().empty() : schema.edges().empty()) return out;
  std::size_t i = 0;
  for (const auto& e : props) {
    for (const auto& label : labels) {
      const graph::schema::PropertySchema* type = nullptr;
      if (vertex) {
        if (const auto* vs = schema.vertex(label)) type = &vs->schema;
      } else if (const auto* es = schema.edge(label)) {
        type = &es->schema;
      }
      if (type == nullptr) continue;
      if (const auto* decl = type->property(e.key.view())) {
        out.emplace_back(i, *decl);
        break;
      }
    }
    ++i;
  }
  return out;
}

std::expected<void, error::IOError> gml_lift_declared(const graph::TraversalGraph& graph, bool vertex,
                                                      std::span<const std::string> labels, PropertyMap& props) {
  using graph::schema::JsonType;
  const GmlDeclarations decls = gml_declarations(graph, vertex, labels, props);
  if (decls.empty()) return {};
  for (const auto& [position, decl] : decls) {
    auto& e = props.at_mut(position);
    const auto kinds = gml_declared_kinds(decl);
    if (!kinds) continue;
    bool container = false, text = false;
    for (auto k : *kinds) {
      container = container || k == JsonType::Array || k == JsonType::Object;
      text = text || k == JsonType::String;
    }
    const std::string name(e.key.view());
    if (container) {
      if (text)
        return std::unexpected(
            error::IOError(error::IOError::AmbiguousContainerImport{name, decl.non_null_type_name()}));
      if (auto s = e.value.as_str()) {
        auto parsed = value::read_json(*s, 128);
        if (!parsed)
          return std::unexpected(error::IOError(
              error::IOError::InvalidJsonValue{name, decl.non_null_type_name(), parsed.error().to_string()}));
        e.value = value::physical::lift_untyped(std::move(*parsed));
      }
    }
    auto lifted = value::physical::lift_declared(e.value, GmlDeclared(decl));
    if (!lifted) {
      auto shown = physical_text(name, e.value);
      if (!shown) return std::unexpected(std::move(shown.error()));
      return std::unexpected(error::IOError(error::IOError::InvalidAttributeValue{
          name, name, shown->value_or(std::string()), decl.non_null_type_name()}));
    }
    e.value = std::move(*lifted);
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Reader

namespace {

enum class GmlOpen : std::uint8_t { None, Node, Edge };

struct GmlKey {
  std::optional<ElementProperty> default_value;
  std::string id;
  std::string name;
  KeyDomain domain = KeyDomain::Graph;
  AttrType attr_type = AttrType::String;
  // The element whose labels this key's name gives ("labelV" a node's, "labelE" an edge's).
  GmlOpen labels = GmlOpen::None;
};

struct GmlInput {
  std::istream* in = nullptr;
  // Whether anything but white space (and a byte-order mark) was read.
  bool content = false;
  int read_errno = 0;
  // The document's prolog, read ahead with its document type declaration blanked; served first.
  std::string prolog;
  std::size_t prolog_at = 0;
  // The bytes last handed to the parser, to place a reference it refuses within its text.
  std::string recent;
  // Bytes read but not yet handed over: the look-ahead of the comment filter.
  std::string ahead;
  bool ahead_end = false;
  // Where the comment filter stands in the markup.
  enum class Scan : std::uint8_t { Text, Lt, Bang, BangDash, Comment, CommentEnd, CData, Pi };
  Scan scan = Scan::Text;
  std::uint8_t skip = 0;  // CommentEnd: the bytes of "->" still to pass
  char last1 = 0, last2 = 0;  // CData and Pi: the two bytes before
  // Whether the document starts with a byte-order mark, which positions do not count.
  bool bom = false;
  // Set when reading resumes within a document: `prolog` then holds bytes read ahead (after
  // the start tags around them), whose first byte is `shift` bytes further on in the
  // document than the parser counts, on line `first_line`.
  bool resumed = false;
  std::int64_t shift = 0;
  int first_line = 1;
};

// Reads the prolog (declaration, comments, instructions and the document type declaration)
// up to the first element and turns the document type declaration into spaces, so the parser
// never defines an entity from it nor fetches anything it names. Positions stay as they were.
void gml_read_prolog(GmlInput& input) {
  std::string& p = input.prolog;
  auto more = [&]() {
    const int c = input.in->get();
    if (c == std::char_traits<char>::eof()) return false;
    p.push_back(char(c));
    return true;
  };
  // Reads until `p` ends with `end`; false at the end of input.
  auto until = [&](std::string_view end) {
    while (!p.ends_with(end))
      if (!more()) return false;
    return true;
  };
  while (more()) {
    const unsigned char c = static_cast<unsigned char>(p.back());
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xEF || c == 0xBB || c == 0xBF) continue;
    if (c != '<' || !more()) return;
    if (p.back() == '?') {
      if (!until("?>")) return;
      continue;
    }
    if (p.back() != '!' || !more()) return;
    if (p.back() == '-') {
      if (!more() || p.back() != '-' || !until("-->")) return;
      continue;
    }
    if (p.back() != 'D') return;
    const std::size_t start = p.size() - 3;
    for (char want : std::string_view("OCTYPE"))
      if (!more() || p.back() != want) return;
    // To the closing ">", past quoted texts, comments and the bracketed internal subset.
    bool subset = false, done = false;
    char quote = 0;
    while (!done && more()) {
      const char d = p.back();
      if (quote != 0) {
        if (d == quote) quote = 0;
      } else if (d == '"' || d == '\'') {
        quote = d;
      } else if (d == '[') {
        subset = true;
      } else if (d == ']') {
        subset = false;
      } else if (subset && p.ends_with("<!--")) {
        if (!until("-->")) break;
      } else if (d == '>' && !subset) {
        done = true;
      }
    }
    // Left as it is when cut off: the parser then reports the unclosed declaration.
    if (!done) return;
    for (std::size_t i = start; i < p.size(); ++i)
      if (p[i] != '\n') p[i] = ' ';
  }
}

int gml_read_raw(GmlInput* input, char* buffer, int len) {
  std::streamsize n = 0;
  if (input->prolog_at < input->prolog.size()) {
    n = std::streamsize(std::min<std::size_t>(std::size_t(len), input->prolog.size() - input->prolog_at));
    std::memcpy(buffer, input->prolog.data() + input->prolog_at, std::size_t(n));
    input->prolog_at += std::size_t(n);
  } else {
    input->in->read(buffer, len);
    n = input->in->gcount();
  }
  // Bytes read ahead were read before the input failed: they are still served.
  if (input->in->bad() && (!input->resumed || input->prolog_at >= input->prolog.size())) {
    if (input->read_errno == 0) input->read_errno = errno != 0 ? errno : EIO;
    return -1;
  }
  // The last 4 to 8 KiB read at least.
  if (n >= 8192) {
    input->recent.assign(buffer + n - 8192, 8192);
  } else {
    if (input->recent.size() > 8192) input->recent.erase(0, input->recent.size() - 4096);
    input->recent.append(buffer, std::size_t(n));
  }
  for (std::streamsize i = 0; i < n && !input->content; ++i) {
    const auto c = static_cast<unsigned char>(buffer[i]);
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xEF || c == 0xBB || c == 0xBF)) input->content = true;
  }
  return int(n);
}

// Two hyphens inside a comment are allowed here, as long as they do not close it; the parser
// refuses them, so the first hyphen of every such pair reaches it as a space. Comments are
// skipped, so nothing read changes, and positions stay as they were. Only markup that may hold
// a "<" needs following: inside tags a "<" is refused by the parser anyway, and the document
// type declaration has been blanked.
void gml_filter_comments(GmlInput& in, char* out, std::size_t n) {
  using Scan = GmlInput::Scan;
  const std::string& a = in.ahead;
  auto at = [&](std::size_t i) { return i < a.size() ? a[i] : '\0'; };
  std::memcpy(out, a.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = a[i];
    switch (in.scan) {
      case Scan::Text: {
        const void* lt = std::memchr(a.data() + i, '<', n - i);
        if (lt == nullptr) return;
        i = std::size_t(static_cast<const char*>(lt) - a.data());
        in.scan = Scan::Lt;
        break;
      }
      case Scan::Lt:
        in.scan = c == '!' ? Scan::Bang : c == '?' ? Scan::Pi : Scan::Text;
        in.last1 = in.last2 = 0;
        break;
      case Scan::Bang:
        in.scan = c == '-' ? Scan::BangDash : c == '[' ? Scan::CData : Scan::Text;
        break;
      case Scan::BangDash:
        in.scan = c == '-' ? Scan::Comment : Scan::Text;
        break;
      case Scan::Comment: {
        const void* dash = std::memchr(a.data() + i, '-', n - i);
        if (dash == nullptr) return;
        i = std::size_t(static_cast<const char*>(dash) - a.data());
        if (at(i + 1) != '-') break;
        if (at(i + 2) == '>') {
          in.scan = Scan::CommentEnd;
          in.skip = 2;
        } else {
          out[i] = ' ';
        }
        break;
      }
      case Scan::CommentEnd:
        if (--in.skip == 0) in.scan = Scan::Text;
        break;
      case Scan::CData:
      case Scan::Pi:
        if (c == '>' && ((in.scan == Scan::CData && in.last1 == ']' && in.last2 == ']') ||
                         (in.scan == Scan::Pi && in.last1 == '?')))
          in.scan = Scan::Text;
        in.last2 = in.last1;
        in.last1 = c;
        break;
    }
  }
}

int gml_read(void* context, char* buffer, int len) {
  auto* input = static_cast<GmlInput*>(context);
  constexpr std::size_t kLook = 2;
  const std::size_t want = std::size_t(len < 0 ? 0 : len);
  std::string& a = input->ahead;
  if (!input->ahead_end && a.size() < want + kLook) {
    bool failed = false;
    std::size_t have = a.size();
    // Read straight behind what is held, without filling the room first.
    a.resize_and_overwrite(want + kLook, [&](char* p, std::size_t) {
      while (!input->ahead_end && have < want + kLook) {
        const int n = gml_read_raw(input, p + have, int(want + kLook - have));
        if (n < 0) {
          failed = true;
          break;
        }
        if (n == 0) input->ahead_end = true;
        have += std::size_t(n);
      }
      return have;
    });
    if (failed) return -1;
  }
  const std::size_t n = std::min(want, input->ahead_end ? a.size() : a.size() - kLook);
  gml_filter_comments(*input, buffer, n);
  a.erase(0, n);
  return int(n);
}

struct GmlErrors {
  bool seen = false;
  bool fatal = false;
  int code = 0;
  std::string message;
  std::string str1, str2;
  int int1 = 0;
  // The input around the parser's place when it found the fault: up to 4 KiB before it and after it.
  std::string before, after;
  // The parser's place in the input then, in bytes.
  std::optional<long> consumed;
};

void gml_on_error(void* context, xmlErrorPtr err) {
  auto* errors = static_cast<GmlErrors*>(context);
  // The first fault that stops the parser is the one to report, also after a fault it read past
  // (a namespace prefix without a declaration, for one).
  if (err == nullptr || err->level < XML_ERR_ERROR || errors->fatal) return;
  if (errors->seen && err->level != XML_ERR_FATAL) return;
  errors->seen = true;
  errors->fatal = err->level == XML_ERR_FATAL;
  errors->str1.clear();
  errors->str2.clear();
  errors->before.clear();
  errors->after.clear();
  errors->consumed.reset();
  errors->code = err->code;
  std::string m = err->message != nullptr ? err->message : "unknown error";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  errors->message = std::move(m);
  if (err->str1 != nullptr) errors->str1 = err->str1;
  if (err->str2 != nullptr) errors->str2 = err->str2;
  errors->int1 = err->int1;
  if ((err->domain == XML_FROM_PARSER || err->domain == XML_FROM_NAMESPACE) && err->ctxt != nullptr)
    errors->consumed = xmlByteConsumed(static_cast<xmlParserCtxtPtr>(err->ctxt));
  if (err->domain == XML_FROM_PARSER && err->ctxt != nullptr) {
    const auto* ctxt = static_cast<const xmlParserCtxt*>(err->ctxt);
    const xmlParserInput* in = ctxt->input;
    if (in != nullptr && in->base != nullptr && in->cur != nullptr && in->end != nullptr && in->base <= in->cur &&
        in->cur <= in->end) {
      const auto* base = reinterpret_cast<const char*>(in->base);
      const auto* cur = reinterpret_cast<const char*>(in->cur);
      const auto* end = reinterpret_cast<const char*>(in->end);
      const auto* from = cur - std::min<std::ptrdiff_t>(cur - base, 4096);
      errors->before.assign(from, cur);
      errors->after.assign(cur, cur + std::min<std::ptrdiff_t>(end - cur, 4096));
    }
  }
}

// The reason a character reference `ref` (from "&" to its ";") is refused, as this reader words it.
std::string gml_char_ref_reason(std::string_view ref) {
  std::string_view num = ref.substr(2, ref.size() - 3);
  unsigned radix = 10;
  if (num.starts_with('x')) {
    num.remove_prefix(1);
    radix = 16;
  }
  if (num.starts_with('+') || num.starts_with('-')) return "unexpected number sign";
  if (num.empty()) return "cannot parse integer from empty string";
  std::uint32_t code = 0;
  for (char c : num) {
    unsigned d = 0;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'z') d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z') d = unsigned(c - 'A' + 10);
    else d = 36;
    if (d >= radix) return "invalid digit found in string";
    if (code > (UINT32_MAX - d) / radix) return "number too large to fit in target type";
    code = code * radix + d;
  }
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return "`" + std::to_string(code) + "` is not a valid codepoint";
  char buf[16];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, code, 16);
  (void)ec;
  return "0x" + std::string(buf, ptr) + " character is not permitted in XML";
}

// A character reference the parser refused, found again around its place: the text from the
// last "&" before it; none when that is no character reference.
std::optional<std::string> gml_char_ref_fault(const GmlErrors& e) {
  const auto amp = e.before.rfind('&');
  if (amp == std::string::npos) return std::nullopt;
  const std::string text = e.before.substr(amp) + e.after;
  if (text.size() < 2 || text[1] != '#') return std::nullopt;
  const auto stop = text.find_first_of(";&<", 1);
  if (stop == std::string::npos || text[stop] != ';')
    return "ill-formed document: entity or character reference not closed: `;` not found before end of input";
  return "invalid character reference: " + gml_char_ref_reason(std::string_view(text).substr(0, stop + 1));
}

// Where a text holding bytes that are not UTF-8 first goes wrong, and how: the length of the
// refused sequence, or none when the text ends inside a sequence that could have been whole.
std::optional<std::pair<std::size_t, std::optional<std::size_t>>> gml_utf8_fault(std::string_view t) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  auto cont = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
  std::size_t i = 0;
  while (i < t.size()) {
    const unsigned char first = byte(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t width = first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3
                              : first >= 0xF0 && first <= 0xF4                                 ? 4
                                                                                               : 0;
    using Fault = std::pair<std::size_t, std::optional<std::size_t>>;
    if (width == 0) return Fault{i, 1};
    if (i + 1 >= t.size()) return Fault{i, std::nullopt};
    const unsigned char second = byte(i + 1);
    bool ok = cont(second);
    if (width == 3)
      ok = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) || (first == 0xED && second >= 0x80 && second <= 0x9F) ||
           (first != 0xE0 && first != 0xED && cont(second));
    if (width == 4)
      ok = (first == 0xF0 && second >= 0x90 && second <= 0xBF) || (first == 0xF4 && second >= 0x80 && second <= 0x8F) ||
           (first != 0xF0 && first != 0xF4 && cont(second));
    if (!ok) return Fault{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= t.size()) return Fault{i, std::nullopt};
      if (!cont(byte(i + k))) return Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

// Input that is not UTF-8, placed within its text: the text since the last markup or reference.
std::optional<std::string> gml_decode_fault(const GmlErrors& e) {
  std::size_t start = 0;
  if (const auto gt = e.before.find_last_of("<>"); gt != std::string::npos) start = gt + 1;
  if (const auto amp = e.before.rfind('&'); amp != std::string::npos && amp >= start)
    if (const auto semi = e.before.find(';', amp); semi != std::string::npos) start = semi + 1;
  std::string text = e.before.substr(start);
  text.append(e.after, 0, std::min(e.after.find_first_of("<&"), e.after.size()));
  const auto fault = gml_utf8_fault(text);
  if (!fault) return std::nullopt;
  const auto& [at, length] = *fault;
  if (!length) return "cannot decode input using UTF-8: incomplete utf-8 byte sequence from index " + std::to_string(at);
  return "cannot decode input using UTF-8: invalid utf-8 sequence of " + std::to_string(*length) + " bytes from index " +
         std::to_string(at);
}

// An end tag where no element is open: the parser stands at "</" or just after its "<".
std::optional<std::string> gml_stray_end_tag(const GmlErrors& e) {
  std::string_view rest = e.after;
  if (rest.starts_with("</")) rest.remove_prefix(2);
  else if (e.before.ends_with('<') && rest.starts_with('/')) rest.remove_prefix(1);
  else return std::nullopt;
  const auto gt = rest.find('>');
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view name = rest.substr(0, gt);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' || name.back() == '\r'))
    name.remove_suffix(1);
  return "ill-formed document: close tag `</" + std::string(name) + ">` does not match any open tag";
}

// A tag naming one attribute twice: the offsets, from the start of the tag's name, of the
// repeated name and of its first occurrence. The tag is the last one opened before the fault.
std::optional<std::string> gml_duplicated_attribute(const GmlErrors& e) {
  const auto lt = e.before.rfind('<');
  if (lt == std::string::npos) return std::nullopt;
  const std::string tag = e.before.substr(lt + 1) + e.after;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 0;
  while (i < tag.size() && !space(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
  std::vector<std::pair<std::string_view, std::size_t>> seen;
  for (;;) {
    while (i < tag.size() && space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') return std::nullopt;
    const std::size_t start = i;
    while (i < tag.size() && !space(tag[i]) && tag[i] != '=' && tag[i] != '>') ++i;
    const std::string_view name(tag.data() + start, i - start);
    for (const auto& [prev, at] : seen)
      if (prev == name)
        return "position " + std::to_string(start) + ": duplicated attribute, previous declaration at position " +
               std::to_string(at);
    seen.emplace_back(name, start);
    while (i < tag.size() && space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') return std::nullopt;
    ++i;
    while (i < tag.size() && space(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
    const auto close = tag.find(tag[i], i + 1);
    if (close == std::string::npos) return std::nullopt;
    i = close + 1;
  }
}

// Where the reference to `name` stands within its text run (the text since the last markup,
// or the attribute value), 1-based after the "&"; none when it is no longer in view.
std::optional<std::size_t> gml_reference_start(const std::string& recent, std::string_view name) {
  const std::string ref = "&" + std::string(name) + ";";
  const auto amp = recent.rfind(ref);
  if (amp == std::string::npos) return std::nullopt;
  const auto lt = recent.rfind('<', amp);
  const auto gt = recent.rfind('>', amp);
  std::size_t run = gt == std::string::npos ? 0 : gt + 1;
  if (lt != std::string::npos && (gt == std::string::npos || lt > gt)) {
    const auto quote = recent.find_last_of("\"'", amp);
    if (quote == std::string::npos || quote < lt) return std::nullopt;
    run = quote + 1;
  }
  return amp - run + 1;
}

// The parser's fault in the words this reader reports; its own words for the rest.
std::string gml_fault_text(const GmlErrors& e, const GmlInput& input, bool at_end) {
  auto hex = [](int v) {
    char buf[16];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, unsigned(v), 16);
    (void)ec;
    return std::string(buf, ptr);
  };
  if (auto stray = gml_stray_end_tag(e); stray && (e.code == XML_ERR_DOCUMENT_END || e.code == XML_ERR_NAME_REQUIRED ||
                                                   e.code == XML_ERR_DOCUMENT_EMPTY || e.code == XML_ERR_GT_REQUIRED))
    return *stray;
  switch (e.code) {
    case XML_ERR_ATTRIBUTE_REDEFINED:
      if (auto dup = gml_duplicated_attribute(e)) return *dup;
      break;
    case XML_ERR_TAG_NAME_MISMATCH:
      return "ill-formed document: expected `</" + e.str1 + ">`, but `</" + e.str2 + ">` was found";
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
    case XML_ERR_ENTITY_PE_INTERNAL: {
      // The parser stands just past the reference it refused.
      auto at = gml_reference_start(e.before, e.str1);
      if (!at) at = gml_reference_start(input.recent, e.str1);
      const std::size_t start = at.value_or(1);
      return "at " + std::to_string(start) + ".." + std::to_string(start + e.str1.size()) + ": unrecognized entity `" +
             e.str1 + "`";
    }
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
      return "ill-formed document: entity or character reference not closed: `;` not found before end of input";
    case XML_ERR_NAME_REQUIRED:
      if (e.message.starts_with("xmlParseEntityRef"))
        return "ill-formed document: entity or character reference not closed: `;` not found before end of input";
      break;
    case XML_ERR_INVALID_CHAR:
      if (e.message.starts_with("Input is not proper UTF-8"))
        if (auto bad = gml_decode_fault(e)) return *bad;
      if (e.message.starts_with("xmlParseCharRef") || e.message.starts_with("xmlParseStringCharRef")) {
        if (auto ref = gml_char_ref_fault(e)) return *ref;
        return "invalid character reference: 0x" + hex(e.int1) + " character is not permitted in XML";
      }
      break;
    case XML_ERR_INVALID_CHARREF:
    case XML_ERR_INVALID_DEC_CHARREF:
    case XML_ERR_INVALID_HEX_CHARREF:
      if (auto ref = gml_char_ref_fault(e)) return *ref;
      return "invalid character reference: invalid digit found in string";
    case XML_ERR_INVALID_ENCODING: return "cannot decode input using UTF-8: " + e.message;
    default: break;
  }
  if (at_end) {
    switch (e.code) {
      case XML_ERR_COMMENT_NOT_FINISHED:
        return "syntax error: comment not closed: `-->` not found before end of input";
      case XML_ERR_CDATA_NOT_FINISHED: return "syntax error: CDATA not closed: `]]>` not found before end of input";
      case XML_ERR_PI_NOT_FINISHED:
        return "syntax error: processing instruction not closed: `?>` not found before end of input";
      case XML_ERR_XMLDECL_NOT_FINISHED:
        return "syntax error: XML declaration not closed: `?>` not found before end of input";
      case XML_ERR_DOCTYPE_NOT_FINISHED: return "syntax error: DOCTYPE not closed: `>` not found before end of input";
      case XML_ERR_GT_REQUIRED:
      case XML_ERR_ATTRIBUTE_NOT_STARTED:
      case XML_ERR_ATTRIBUTE_NOT_FINISHED:
      case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
      case XML_ERR_SPACE_REQUIRED:
      case XML_ERR_NAME_REQUIRED:
        return "syntax error: tag not closed: `>` not found before end of input";
      default: break;
    }
  }
  return e.message;
}

struct GmlParserDeleter {
  void operator()(xmlParserCtxtPtr c) const { xmlFreeParserCtxt(c); }
};

std::string_view gml_xstr(const xmlChar* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

enum class GmlTag : std::uint8_t { Other, Key, Node, Edge, Data, Default };

// Whether the parser's name `text` is `name`; byte by byte, so no compare reads past its end.
bool gml_is(const xmlChar* text, const char* name) {
  std::size_t i = 0;
  for (; name[i] != 0; ++i)
    if (text[i] != static_cast<xmlChar>(name[i])) return false;
  return text[i] == 0;
}

// Only unprefixed names are GraphML's: "y:node" is some other element.
GmlTag gml_tag(const xmlChar* local, const xmlChar* prefix) {
  if (prefix != nullptr || local == nullptr) return GmlTag::Other;
  auto is = [&](const char* name) { return gml_is(local, name); };
  switch (local[0]) {
    case 'e': return is("edge") ? GmlTag::Edge : GmlTag::Other;
    case 'd': return is("data") ? GmlTag::Data : is("default") ? GmlTag::Default : GmlTag::Other;
    case 'n': return is("node") ? GmlTag::Node : GmlTag::Other;
    case 'k': return is("key") ? GmlTag::Key : GmlTag::Other;
    default: return GmlTag::Other;
  }
}

// An attribute value as the parser hands it over. Without entity substitution it
// keeps an ampersand the document escaped as the reference "&#38;"; no other
// reference can remain, so every "&" here starts one.
void gml_attr_value(std::string& out, const xmlChar* value, const xmlChar* end) {
  const auto* p = reinterpret_cast<const char*>(value);
  const std::string_view v(p, std::size_t(end - value));
  out.clear();
  std::size_t from = 0;
  for (std::size_t amp = v.find('&'); amp != std::string_view::npos; amp = v.find('&', from)) {
    out.append(v, from, amp - from);
    out += '&';
    from = v.compare(amp, 5, "&#38;") == 0 ? amp + 5 : amp + 1;
  }
  out.append(v, from, v.size() - from);
}

// The attributes of one start tag in document order, by local name: namespace declarations
// first (named by their prefix, or "xmlns"), then the attributes. An attribute whose prefix
// names no namespace goes by "prefix:name", which no GraphML attribute matches.
struct GmlAttrs {
  int nb_namespaces;
  const xmlChar** namespaces;
  int nb_attributes;
  const xmlChar** attributes;

  template <class F>
  void each(F&& f) const {
    static const xmlChar kXmlns[] = "xmlns";
    static const xmlChar kEmpty[] = "";
    for (int i = 0; i < nb_namespaces; ++i) {
      const xmlChar* prefix = namespaces[2 * i];
      const xmlChar* uri = namespaces[2 * i + 1];
      if (uri == nullptr) uri = kEmpty;
      f(prefix != nullptr ? prefix : kXmlns, uri, uri + std::strlen(reinterpret_cast<const char*>(uri)));
    }
    for (int i = 0; i < nb_attributes; ++i) {
      const xmlChar** a = attributes + 5 * std::ptrdiff_t(i);
      if (a[1] != nullptr && a[2] == nullptr) continue;
      f(a[0], a[3], a[4]);
    }
  }
};

// One node or edge as the document gives it, ready for the store.
struct GmlElement {
  bool edge = false;
  bool has_id = false;  // an edge without one is numbered by the store
  std::string id;
  std::vector<std::string> labels;   // a node's
  std::optional<std::string> label;  // an edge's
  // An edge's endpoints as written; the store finds the nodes.
  std::string source, target;
  PropertyMap data;
  // Worked out ahead in document order, apart from the adding (see GmlStore::resolve): a node's
  // place among the document's nodes; an edge's endpoints' places (kGmlMissing: not a node of the
  // document before it) and whether its id repeats one given before.
  bool resolved = false;
  bool repeated_id = false;
  std::size_t source_at = 0, target_at = 0;
};

constexpr std::size_t kGmlMissing = std::size_t(-1);

// Receives the elements in document order: each is filled in the slot given, then committed;
// false ends the reading (the receiver knows why).
class GmlSink {
 public:
  virtual GmlElement& slot() = 0;
  virtual bool commit() = 0;

 protected:
  ~GmlSink() = default;
};

// The store's half of the import: adds the elements read, in their order.
class GmlStore {
 public:
  GmlStore(graph::TraversalGraph& graph, const BudgetTick& tick) : graph_(graph), tick_(tick) {}

  std::expected<void, error::IOError> add(GmlElement& e) {
    if (!e.edge) {
      if (auto l = gml_lift_declared(graph_, true, e.labels, e.data); !l) return l;
      auto added = graph_.add_vertex(std::string_view(e.id), std::move(e.labels), std::move(e.data));
      if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
      // A repeated id ended the import above: every id here is new.
      if (!e.resolved) resolve(e);
      handles_.push_back(*added);
      return budget_tick();
    }
    if (!e.resolved) resolve(e);
    // Edges name only the nodes of this document, not those the graph held before.
    if (e.source_at == kGmlMissing)
      return std::unexpected(
          error::IOError(error::IOError::Graph{error::GraphError(error::GraphError::VertexNotFound{e.source})}));
    if (e.target_at == kGmlMissing)
      return std::unexpected(
          error::IOError(error::IOError::Graph{error::GraphError(error::GraphError::VertexNotFound{e.target})}));
    const graph::VertexHandle source = handles_[e.source_at], target = handles_[e.target_at];
    if (e.label) {
      if (auto l = gml_lift_declared(graph_, false, std::span<const std::string>(&*e.label, 1), e.data); !l) return l;
    }
    // The edges enter their endpoints' edge arrays and the indexes together at the end.
    std::optional<std::string_view> id;
    if (e.has_id) id = e.id;
    auto added = edges_.add_checked(id, e.label, source.index, target.index, std::move(e.data), e.repeated_id);
    if (!added) return std::unexpected(error::IOError(error::IOError::Graph{std::move(added.error())}));
    return budget_tick();
  }

  // What adding an element needs to know of the elements before it: a node's place among the
  // document's nodes, an edge's endpoints' places and whether its id was given before. Done in
  // document order; it touches nothing the adding does, so it may run on another thread
  // ahead of it. A node takes its place whether or not adding it succeeds: its failure ends the
  // import.
  void resolve(GmlElement& e) {
    e.resolved = true;
    if (!e.edge) {
      nodes_.try_emplace(e.id, nodes_seen_++);
      return;
    }
    const auto s = nodes_.find(absl::string_view(e.source));
    e.source_at = s == nodes_.end() ? kGmlMissing : s->second;
    const auto t = nodes_.find(absl::string_view(e.target));
    e.target_at = t == nodes_.end() ? kGmlMissing : t->second;
    e.repeated_id = e.has_id && !edge_ids_.insert(e.id).second;
  }

  // Fetches ahead what resolving an element later reads.
  void prefetch_resolve(const GmlElement& e) const {
    if (!e.edge) return;
    nodes_.prefetch(absl::string_view(e.source));
    nodes_.prefetch(absl::string_view(e.target));
    if (e.has_id) edge_ids_.prefetch(absl::string_view(e.id));
  }

  void finish() {
    edges_.finish();
    graph_.shrink_to_fit();
  }

  // Fetches ahead what adding an element later reads.
  void prefetch(const GmlElement& e) const {
    if (!e.edge) return;
    if (!e.resolved) {
      nodes_.prefetch(absl::string_view(e.source));
      nodes_.prefetch(absl::string_view(e.target));
      return;
    }
    if (e.source_at < handles_.size()) base::prefetch(&handles_[e.source_at]);
    if (e.target_at < handles_.size()) base::prefetch(&handles_[e.target_at]);
  }
  // Closer ahead, for a resolved edge: what the store reads and writes adding it; `near` the
  // closest.
  void prefetch_store(const GmlElement& e, bool near) const {
    if (!e.edge || !e.resolved || e.source_at >= handles_.size() || e.target_at >= handles_.size()) return;
    const auto from = handles_[e.source_at].index, to = handles_[e.target_at].index;
    if (near) edges_.prefetch_near(from, to);
    else edges_.prefetch(from, to);
  }

 private:
  std::expected<void, error::IOError> budget_tick() {
    if (!tick_) return {};
    if (auto t = tick_(graph_); !t) return std::unexpected(error::IOError(error::IOError::Graph{std::move(t.error())}));
    return {};
  }

  graph::TraversalGraph& graph_;
  const BudgetTick& tick_;
  // Resolving's: the document's nodes so far by id, with their places, and the ids the document
  // gave its edges so far (the loader's index sees none of them yet).
  absl::flat_hash_map<std::string, std::size_t> nodes_;
  std::size_t nodes_seen_ = 0;
  absl::flat_hash_set<std::string> edge_ids_;
  // Adding's: the document's nodes added, by place.
  std::vector<graph::VertexHandle> handles_;
  // Declared last: whatever ends the import, the edges are in place before the caller sees the graph.
  graph::EdgeLoader edges_{graph_};
};

// Adds each element as soon as it is read.
class GmlDirect final : public GmlSink {
 public:
  explicit GmlDirect(GmlStore& store) : store_(store) {}
  GmlElement& slot() override { return slot_.emplace(); }
  bool commit() override {
    auto r = store_.add(*slot_);
    if (!r) error_ = std::move(r.error());
    return r.has_value();
  }
  std::optional<error::IOError>& error() { return error_; }

 private:
  GmlStore& store_;
  std::optional<GmlElement> slot_;
  std::optional<error::IOError> error_;
};

// The keys a document declared before some place in it: what the reading there depends on
// besides its own markup.
struct GmlKeys {
  std::vector<GmlKey> keys;
  absl::flat_hash_map<std::string, std::size_t> index;
  bool has_defaults = false;
};

// The document's half of the import: parses and reads the values, handing each element to a sink.
class GmlImport {
 public:
  GmlImport(GmlInput& input, GmlSink& sink) : input_(input), sink_(sink) {}

  // Reads on from a place between two elements, after `keys` were declared.
  void resume(const GmlKeys& keys) {
    keys_ = keys.keys;
    key_index_ = keys.index;
    has_defaults_ = keys.has_defaults;
    seen_element_ = true;
  }
  GmlKeys keys() const { return GmlKeys{keys_, key_index_, has_defaults_}; }

  // Whether nothing is open that the next element would see: no node, edge, key, default or
  // data, no text waiting.
  bool between_elements() const {
    return open_ == GmlOpen::None && !in_default_ && current_key_ == kNoKey && !data_key_ && !text_pending_ &&
           !staged_.pending;
  }

  // Parses text held whole, given in pieces, to its end. False on any fault: its text is not
  // kept, as the caller reads that stretch again the one-thread way when it matters.
  bool parse_held(std::initializer_list<std::string_view> pieces) {
    xmlSAXHandler sax;
    handlers(sax);
    char first[4];
    std::size_t have = 0;
    for (auto piece : pieces)
      for (std::size_t i = 0; i < piece.size() && have < 4; ++i) first[have++] = piece[i];
    ctxt_.reset(xmlCreatePushParserCtxt(&sax, this, have >= 4 ? first : nullptr, have >= 4 ? 4 : 0, nullptr));
    if (!ctxt_) return false;
    xmlCtxtUseOptions(ctxt_.get(), XML_PARSE_NONET);
    if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8"))
      xmlSwitchToEncoding(ctxt_.get(), utf8);
    std::size_t skip = have >= 4 ? 4 : 0;
    // Pushed in slices, as the parser reads most quickly what it need not gather.
    constexpr std::size_t kSlice = 1 << 16;
    auto push = [&](const char* p, std::size_t n, bool last) {
      const int rc = xmlParseChunk(ctxt_.get(), p, int(n), last ? 1 : 0);
      if (thrown_) std::rethrow_exception(thrown_);
      if (!failure_ && rc == 0 && ctxt_->wellFormed != 0) ready();
      return !failure_ && rc == 0 && ctxt_->wellFormed != 0;
    };
    for (auto piece : pieces) {
      const std::size_t drop = std::min(skip, piece.size());
      piece.remove_prefix(drop);
      skip -= drop;
      while (!piece.empty()) {
        const std::size_t n = std::min(piece.size(), kSlice);
        if (!push(piece.data(), n, false)) return false;
        piece.remove_prefix(n);
      }
    }
    if (!push(nullptr, 0, true)) return false;
    if (text_pending_) {
      if (auto h = hand_over(); !h) return false;
    }
    return true;
  }

  std::expected<void, error::IOError> run() {
    xmlSAXHandler sax;
    handlers(sax);
    // The first bytes tell the parser the byte order; UTF-8 is then imposed whatever the document declares.
    char buf[65536];
    int first = gml_read(&input_, buf, 4);
    if (first < 0) return read_failure();
    ctxt_.reset(xmlCreatePushParserCtxt(&sax, this, first >= 4 ? buf : nullptr, first >= 4 ? first : 0, nullptr));
    if (!ctxt_)
      return std::unexpected(error::IOError(error::IOError::XmlParse{0, "I/O error: the XML reader could not start"}));
    // No network, no entity substitution, no external DTD.
    xmlCtxtUseOptions(ctxt_.get(), XML_PARSE_NONET);
    if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8"))
      xmlSwitchToEncoding(ctxt_.get(), utf8);
    if (ctxt_->input != nullptr) ctxt_->input->line = input_.first_line;
    int pending = first >= 4 ? 0 : first;  // fewer than four bytes: the whole input, pushed below
    bool failed = false;
    for (;;) {
      const int n = pending + gml_read(&input_, buf + pending, int(sizeof buf) - pending);
      if (n < pending) return read_failure();
      pending = 0;
      const int rc = xmlParseChunk(ctxt_.get(), buf, n, n == 0 ? 1 : 0);
      if (thrown_) std::rethrow_exception(thrown_);
      if (!failure_ && rc == 0 && ctxt_->wellFormed != 0) ready();
      if (failure_) return std::unexpected(std::move(*failure_));
      if (rc != 0 || ctxt_->wellFormed == 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
    }
    if (failed) {
      // Empty input, or white space only, is an empty document.
      if (!input_.content && !seen_element_ && !input_.in->bad()) return {};
      if (input_.read_errno != 0) return read_failure();
      if (!errors_.seen) return xml_error("the document could not be read");
      // Cut off inside markup: the input is used up and its last "<" has no ">" after it.
      const auto lt = input_.recent.rfind('<');
      const bool cut_off = input_.prolog_at >= input_.prolog.size() && input_.in->eof() && lt != std::string::npos &&
                           input_.recent.find('>', lt) == std::string::npos;
      return xml_error(gml_fault_text(errors_, input_, cut_off), errors_.consumed);
    }
    if (text_pending_) {
      if (auto h = hand_over(); !h) return h;
    }
    return {};
  }

 private:
  static GmlImport& self(void* ctx) { return *static_cast<GmlImport*>(ctx); }

  static void handlers(xmlSAXHandler& sax) {
    std::memset(&sax, 0, sizeof sax);
    // Only what the import reads: no handler defines, resolves or fetches an entity or a DTD.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.ignorableWhitespace = on_text;
    sax.cdataBlock = on_cdata;
    sax.comment = on_comment;
    sax.processingInstruction = on_pi;
    sax.reference = on_reference;
    sax.serror = on_error;
  }

  // Whether events still count: not after the import failed nor once the document is known
  // to be ill-formed (a namespace fault alone leaves it well-formed).
  bool live() const { return !failure_ && !thrown_ && ctxt_->wellFormed != 0; }

  void fail(error::IOError e) {
    failure_ = std::move(e);
    xmlStopParser(ctxt_.get());
  }

  // Whether the next event counts, with a start tag the parser went past acted on first.
  bool ready() {
    if (!live()) return false;
    if (staged_.pending) {
      staged_.pending = false;
      step([&] { return process_start(); });
    }
    return live();
  }

  // Runs one step of the import; an error stops the parser.
  template <class F>
  void step(F&& f) {
    if (auto r = f(); !r) fail(std::move(r.error()));
  }

  // Text, CDATA, comments and processing instructions: only text is read; the rest ends a text run.
  bool end_text_run() {
    if (!text_pending_) return true;
    text_pending_ = false;
    if (auto h = hand_over(); !h) {
      fail(std::move(h.error()));
      return false;
    }
    return true;
  }

  // Runs a callback's body. An exception does not cross the parser's frames: it stops the parser
  // and is thrown again once the parser has returned.
  template <class F>
  static void guarded(void* ctx, F&& body) noexcept {
    GmlImport& im = self(ctx);
    try {
      body(im);
    } catch (...) {
      im.thrown_ = std::current_exception();
      xmlStopParser(im.ctxt_.get());
    }
  }

  static void on_start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int nb_namespaces,
                       const xmlChar** namespaces, int nb_attributes, int, const xmlChar** attributes) {
    guarded(ctx, [&](GmlImport& im) {
      if (!im.ready() || !im.end_text_run()) return;
      im.stage(gml_tag(local, prefix), GmlAttrs{nb_namespaces, namespaces, nb_attributes, attributes});
    });
  }

  static void on_end(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*) {
    guarded(ctx, [&](GmlImport& im) {
      if (!im.ready() || !im.end_text_run()) return;
      const GmlTag tag = gml_tag(local, prefix);
      im.step([&] { return im.close(tag); });
    });
  }

  static void on_text(void* ctx, const xmlChar* ch, int len) {
    guarded(ctx, [&](GmlImport& im) {
      if (!im.ready()) return;
      // Text is kept only where a value is read; elsewhere it is dropped when the run ends anyway.
      if (!im.in_default_ && !im.data_key_) return;
      im.text_run_.append(reinterpret_cast<const char*>(ch), std::size_t(len));
      im.text_pending_ = true;
    });
  }

  static void on_cdata(void* ctx, const xmlChar*, int) {
    guarded(ctx, [&](GmlImport& im) {
      if (im.ready()) im.end_text_run();
    });
  }
  static void on_comment(void* ctx, const xmlChar*) { on_cdata(ctx, nullptr, 0); }
  static void on_pi(void* ctx, const xmlChar*, const xmlChar*) { on_cdata(ctx, nullptr, 0); }

  // Entities are never defined for this reader, also when the document declares them.
  static void on_reference(void* ctx, const xmlChar* name) {
    guarded(ctx, [&](GmlImport& im) {
      if (!im.ready()) return;
      const std::string_view n = gml_xstr(name);
      const std::size_t start = im.text_run_.size() + 1;
      auto e = im.xml_error(fmt_unrecognized(start, start + n.size(), n));
      im.fail(std::move(e.error()));
    });
  }

  static void on_error(void* ctx, xmlErrorPtr err) {
    guarded(ctx, [&](GmlImport& im) { gml_on_error(&im.errors_, err); });
  }

  static std::string fmt_unrecognized(std::size_t start, std::size_t end, std::string_view name) {
    std::string m = "at " + std::to_string(start) + ".." + std::to_string(end) + ": unrecognized entity `";
    m.append(name);
    m += '`';
    return m;
  }

  // A fault at `at`, or else where the parser stands now.
  std::unexpected<error::IOError> xml_error(std::string message, std::optional<long> at = std::nullopt) const {
    const long consumed = at ? *at : ctxt_ ? xmlByteConsumed(ctxt_.get()) : 0;
    const std::int64_t placed = std::int64_t(consumed < 0 ? 0 : consumed) + input_.shift;
    std::uint64_t position = placed < 0 ? 0 : std::uint64_t(placed);
    // Positions count from the byte after a byte-order mark.
    if (input_.bom && position >= 3) position -= 3;
    return std::unexpected(error::IOError(error::IOError::XmlParse{position, std::move(message)}));
  }

  std::unexpected<error::IOError> read_failure() const {
    return xml_error("I/O error: " + error::OsError::from_errno(input_.read_errno != 0 ? input_.read_errno : EIO).message());
  }

  static std::unexpected<error::IOError> missing(std::string_view element, std::string_view attribute) {
    return std::unexpected(
        error::IOError(error::IOError::MissingAttribute{std::string(element), std::string(attribute)}));
  }

  // The attributes a start tag's element reads: for a key or an edge the last of a repeated
  // one counts, for a node or a data element the first.
  void stage(GmlTag tag, const GmlAttrs& attrs) {
    static constexpr const char* key_names[] = {"id", "for", "attr.name", "attr.type"};
    static constexpr const char* edge_names[] = {"id", "source", "target"};
    static constexpr const char* node_names[] = {"id"};
    static constexpr const char* data_names[] = {"key"};
    std::span<const char* const> names;
    bool last = true;
    switch (tag) {
      case GmlTag::Key: names = key_names; break;
      case GmlTag::Edge: names = edge_names; break;
      case GmlTag::Node: names = node_names, last = false; break;
      case GmlTag::Data: names = data_names, last = false; break;
      default: break;
    }
    staged_.tag = tag;
    staged_.pending = true;
    for (bool& h : staged_.has) h = false;
    if (names.empty()) return;
    attrs.each([&](const xmlChar* local, const xmlChar* v, const xmlChar* end) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if ((staged_.has[i] && !last) || !gml_is(local, names[i])) continue;
        gml_attr_value(staged_.value[i], v, end);
        staged_.has[i] = true;
      }
    });
  }

  std::expected<void, error::IOError> process_start() {
    seen_element_ = true;
    bool* has = staged_.has;
    std::string* got = staged_.value;
    switch (staged_.tag) {
      case GmlTag::Key: {
        static constexpr std::string_view wanted[4] = {"id", "for", "attr.name", "attr.type"};
        for (std::size_t i = 0; i < 4; ++i)
          if (!has[i]) return missing("key", wanted[i]);
        KeyDomain domain;
        if (got[1] == "graph") domain = KeyDomain::Graph;
        else if (got[1] == "node") domain = KeyDomain::Node;
        else if (got[1] == "edge") domain = KeyDomain::Edge;
        else if (got[1] == "all") domain = KeyDomain::All;
        else
          return std::unexpected(
              error::IOError(error::IOError::InvalidAttributeValue{got[0], "for", got[1], "graph|node|edge|all"}));
        const auto type = attr_type_from_str(got[3]);
        if (!type)
          return std::unexpected(error::IOError(
              error::IOError::InvalidAttributeValue{got[0], "attr.type", got[3], "bool|string|float|double|int|long"}));
        GmlKey key{std::nullopt, got[0], got[2], domain, *type,
                   got[2] == "labelV" ? GmlOpen::Node : got[2] == "labelE" ? GmlOpen::Edge : GmlOpen::None};
        if (auto it = key_index_.find(key.id); it != key_index_.end()) {
          current_key_ = it->second;
          keys_[it->second] = std::move(key);
        } else {
          current_key_ = keys_.size();
          key_index_.emplace(key.id, keys_.size());
          keys_.push_back(std::move(key));
        }
        break;
      }
      case GmlTag::Node:
        open_ = GmlOpen::Node;
        if (!has[0]) return missing("node", "id");
        node_id_.swap(got[0]);
        reset_element();
        break;
      case GmlTag::Edge:
        open_ = GmlOpen::Edge;
        if (!has[1]) return missing("edge", "source");
        if (!has[2]) return missing("edge", "target");
        has_edge_id_ = has[0];
        edge_id_.swap(got[0]);
        edge_source_.swap(got[1]);
        edge_target_.swap(got[2]);
        reset_element();
        break;
      case GmlTag::Data:
        if (!has[0]) return missing("data", "key");
        data_key_text_.swap(got[0]);
        data_key_ = true;
        data_key_index_ = find_key(data_key_text_);
        break;
      case GmlTag::Default: in_default_ = true; break;
      case GmlTag::Other: break;
    }
    return {};
  }

  static constexpr std::size_t kNoKey = std::size_t(-1);

  std::size_t find_key(std::string_view id) const {
    auto it = key_index_.find(absl::string_view(id.data(), id.size()));
    return it == key_index_.end() ? kNoKey : it->second;
  }

  // The key of the open data element: resolved when it opened, or else now (a key may be
  // declared inside the data element it serves).
  std::size_t take_data_key() {
    data_key_ = false;
    return data_key_index_ != kNoKey ? data_key_index_ : find_key(data_key_text_);
  }

  void reset_element() {
    data_ = PropertyMap();
    label_.reset();
  }

  // Puts a value read for `key` into the open element's data. The label key's value is held
  // apart: it leaves the data before the element is added.
  void put(const GmlKey& key, ElementProperty v) {
    if (key.labels != GmlOpen::None && key.labels == open_) {
      label_ = std::move(v);
      return;
    }
    data_.insert(value::SmallString(key.name), std::move(v));
  }

  std::expected<void, error::IOError> hand_over() {
    std::expected<void, error::IOError> done;
    if (in_default_) {
      if (current_key_ != kNoKey) {
        GmlKey& key = keys_[current_key_];
        auto v = parse_attr_value(key.id, key.name, key.attr_type, text_run_);
        if (!v) {
          done = std::unexpected(std::move(v.error()));
        } else {
          key.default_value = std::move(*v);
          has_defaults_ = true;
        }
      }
    } else if (data_key_) {
      const std::size_t k = take_data_key();
      if (k != kNoKey) {
        const GmlKey& key = keys_[k];
        auto v = parse_attr_value(key.id, key.name, key.attr_type, text_run_);
        if (!v) done = std::unexpected(std::move(v.error()));
        else put(key, std::move(*v));
      }
    }
    text_run_.clear();
    return done;
  }

  std::expected<void, error::IOError> close(GmlTag tag) {
    switch (tag) {
      case GmlTag::Default: in_default_ = false; break;
      case GmlTag::Key: current_key_ = kNoKey; break;
      case GmlTag::Data: {
        if (!data_key_) return {};
        const std::size_t k = take_data_key();
        if (k != kNoKey && keys_[k].attr_type == AttrType::String) put(keys_[k], ElementProperty::string(""));
        break;
      }
      case GmlTag::Node:
        if (open_ != GmlOpen::Node) return {};
        if (auto f = finalize_node(); !f) return f;
        open_ = GmlOpen::None;
        break;
      case GmlTag::Edge:
        if (open_ != GmlOpen::Edge) return {};
        if (auto f = finalize_edge(); !f) return f;
        open_ = GmlOpen::None;
        break;
      case GmlTag::Other: break;
    }
    return {};
  }

  void apply_defaults(bool for_nodes) {
    if (!has_defaults_) return;
    const GmlOpen element = for_nodes ? GmlOpen::Node : GmlOpen::Edge;
    for (const GmlKey& key : keys_) {
      const bool applies = key.domain == KeyDomain::All ||
                           (for_nodes ? key.domain == KeyDomain::Node : key.domain == KeyDomain::Edge);
      if (!applies || !key.default_value) continue;
      if (key.labels == element) {
        if (!label_) label_ = *key.default_value;
      } else if (!data_.contains(key.name)) {
        data_.insert(value::SmallString(key.name), *key.default_value);
      }
    }
  }

  // The label text held apart; none when absent or not a string.
  std::optional<std::string> take_label() {
    std::optional<std::string> label;
    if (label_) {
      if (auto s = label_->as_str()) label = std::string(*s);
      label_.reset();
    }
    return label;
  }

  // Hands the element filled in over; a sink that refuses it has ended the import.
  std::expected<void, error::IOError> emit() {
    data_ = PropertyMap();
    if (sink_.commit()) return {};
    return std::unexpected(error::IOError(error::IOError::XmlParse{0, "the import ended"}));
  }

  std::expected<void, error::IOError> finalize_node() {
    apply_defaults(true);
    GmlElement& e = sink_.slot();
    if (const auto label_text = take_label()) {
      std::string_view rest = *label_text;
      while (true) {
        const auto sep = rest.find("::");
        if (sep == std::string_view::npos) {
          e.labels.emplace_back(rest);
          break;
        }
        e.labels.emplace_back(rest.substr(0, sep));
        rest.remove_prefix(sep + 2);
      }
    }
    e.id.swap(node_id_);
    e.data = std::move(data_);
    return emit();
  }


  std::expected<void, error::IOError> finalize_edge() {
    apply_defaults(false);
    GmlElement& e = sink_.slot();
    e.edge = true;
    e.label = take_label();
    e.has_id = has_edge_id_ && !edge_id_.empty();
    if (e.has_id) e.id.swap(edge_id_);
    e.source.swap(edge_source_);
    e.target.swap(edge_target_);
    e.data = std::move(data_);
    has_edge_id_ = false;
    return emit();
  }

  GmlInput& input_;
  GmlSink& sink_;
  // The place of each node among the document's nodes, by id.
  std::unique_ptr<xmlParserCtxt, GmlParserDeleter> ctxt_;
  GmlErrors errors_;
  std::optional<error::IOError> failure_;
  std::exception_ptr thrown_;

  std::vector<GmlKey> keys_;  // declaration order: defaults are applied in it
  absl::flat_hash_map<std::string, std::size_t> key_index_;
  GmlOpen open_ = GmlOpen::None;
  std::string node_id_;
  std::string edge_id_;
  bool has_edge_id_ = false;
  std::string edge_source_, edge_target_;
  PropertyMap data_;
  std::optional<ElementProperty> label_;
  bool data_key_ = false;
  std::string data_key_text_;
  std::size_t data_key_index_ = kNoKey;
  std::size_t current_key_ = kNoKey;
  bool in_default_ = false;
  bool has_defaults_ = false;
  bool seen_element_ = false;
  // A start tag is acted on only once the parser has gone past it: one cut off at the end of
  // the input is reported as such, though the parser announced the element.
  struct Staged {
    GmlTag tag = GmlTag::Other;
    bool pending = false;
    bool has[4] = {};
    std::string value[4];
  } staged_;
  std::string text_run_;
  bool text_pending_ = false;
};

// Carries the elements from the parsing thread to the store's in batches, a few batches deep.
class GmlPipe final : public GmlSink {
 public:
  GmlPipe() { batch_.reserve(kBatch); }

  // The parsing thread's side.
  GmlElement& slot() override { return batch_.emplace_back(); }
  bool commit() override { return batch_.size() < kBatch || send(); }
  bool send() {
    if (batch_.empty()) return true;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return ready_.size() < kDepth || stopped_; });
      if (stopped_) return false;
      ready_.push_back(std::move(batch_));
    }
    filled_.notify_one();
    batch_ = std::vector<GmlElement>();
    batch_.reserve(kBatch);
    return true;
  }
  void close(std::expected<void, error::IOError> result, std::exception_ptr thrown) {
    {
      std::lock_guard lock(mutex_);
      result_ = std::move(result);
      thrown_ = thrown;
      closed_ = true;
    }
    filled_.notify_one();
  }

  // The store's side: the next batch, or false once the parsing thread has closed the pipe.
  bool next(std::vector<GmlElement>& out) {
    {
      std::unique_lock lock(mutex_);
      filled_.wait(lock, [&] { return !ready_.empty() || closed_; });
      if (ready_.empty()) return false;
      out = std::move(ready_.front());
      ready_.pop_front();
    }
    room_.notify_one();
    return true;
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
  }
  // Once closed and joined: how the reading ended.
  std::expected<void, error::IOError>& result() { return result_; }
  std::exception_ptr thrown() const { return thrown_; }

 private:
  static constexpr std::size_t kBatch = 2048;
  static constexpr std::size_t kDepth = 8;

  std::vector<GmlElement> batch_;
  std::mutex mutex_;
  std::condition_variable filled_, room_;
  std::deque<std::vector<GmlElement>> ready_;
  bool stopped_ = false;
  bool closed_ = false;
  std::expected<void, error::IOError> result_;
  std::exception_ptr thrown_;
};

std::expected<void, error::IOError> gml_import_here(GmlInput& input, GmlStore& store, const GmlKeys* keys) {
  GmlDirect sink(store);
  GmlImport reader(input, sink);
  if (keys != nullptr) reader.resume(*keys);
  auto read = reader.run();
  if (sink.error()) return std::unexpected(std::move(*sink.error()));
  if (!read) return read;
  store.finish();
  return {};
}

void gml_name_thread(std::thread& thread) {
  pthread_setname_np(thread.native_handle(), "marrowvine-gml");  // the kernel keeps 15 bytes
}

// Reads `input` to its end, after `keys` when given. Parsing runs on a thread of its own while
// this one adds to the graph; the elements are added in document order and the first fault in
// that order ends the import, as it would on one thread.
std::expected<void, error::IOError> gml_import_piped(GmlInput& input, GmlStore& store, const GmlKeys* keys) {
  GmlPipe pipe;
  std::thread reader;
  try {
    reader = std::thread([&] {
      std::expected<void, error::IOError> read;
      std::exception_ptr thrown;
      try {
        GmlImport parse(input, pipe);
        if (keys != nullptr) parse.resume(*keys);
        read = parse.run();
        if (!pipe.send() && read) read = std::unexpected(error::IOError(error::IOError::XmlParse{0, "the import ended"}));
      } catch (...) {
        thrown = std::current_exception();
      }
      pipe.close(std::move(read), thrown);
    });
  } catch (const std::system_error&) {
    return gml_import_here(input, store, keys);
  }
  gml_name_thread(reader);
  // Whatever ends this side ends the reading too.
  struct Joiner {
    GmlPipe& pipe;
    std::thread& thread;
    ~Joiner() {
      pipe.stop();
      if (thread.joinable()) thread.join();
    }
  } joiner{pipe, reader};
  std::vector<GmlElement> batch;
  while (pipe.next(batch)) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i + 8 < batch.size()) store.prefetch(batch[i + 8]);
      if (auto r = store.add(batch[i]); !r) return r;
    }
    batch.clear();
  }
  reader.join();
  if (pipe.thrown()) std::rethrow_exception(pipe.thrown());
  if (!pipe.result()) return std::unexpected(std::move(pipe.result().error()));
  store.finish();
  return {};
}

// ---------------------------------------------------------------------------------------------------------
// Parsing the graph body in runs: the body is cut between whole elements, each run is parsed by
// a parser of its own (wrapped in copies of the start tags around it, so that namespaces apply
// as in the document), on several threads, and the runs' elements are added in document order
// on the calling thread. A run the parser faults in, and everything after it, is read again the
// one-thread way, so that the fault and its text are exactly those of one parser reading the
// whole document.

// Keeps a run's elements for the store.
class GmlCollect final : public GmlSink {
 public:
  explicit GmlCollect(std::vector<GmlElement>& out) : out_(out) {}
  GmlElement& slot() override { return out_.emplace_back(); }
  bool commit() override { return true; }

 private:
  std::vector<GmlElement>& out_;
};

// What the comment filter makes of bytes that start outside any markup and end outside it.
std::string gml_filter_held(std::string_view bytes) {
  GmlInput scan;
  scan.ahead.assign(bytes);
  std::string out(bytes.size(), '\0');
  gml_filter_comments(scan, out.data(), bytes.size());
  return out;
}

constexpr std::size_t kGmlRunBytes = std::size_t(1) << 19;
constexpr std::size_t kGmlBlockBytes = std::size_t(1) << 22;
// A document whose body has not started by then, or an element longer than this, is read on one thread.
constexpr std::size_t kGmlScanLimit = std::size_t(1) << 26;

struct GmlRun {
  std::shared_ptr<const std::string> block;
  std::size_t offset = 0, size = 0;
  std::uint64_t start = 0;  // its first byte's place in the document
  bool comments = false;
  // Set by whoever parsed it.
  std::vector<GmlElement> elements;
  std::size_t newlines = 0;
  bool read = false;     // without a fault
  bool done = false;     // parsed by a thread; under the mutex
  bool checked = false;  // its elements resolved; under the mutex

  std::string_view bytes() const { return std::string_view(*block).substr(offset, size); }
};

// The runs cut and not yet added, in document order, and the threads that parse them and
// resolve their elements (GmlStore::resolve) in document order ahead of the adding.
class GmlRuns {
 public:
  GmlRuns(std::string prefix, std::string suffix, GmlKeys keys, GmlStore& store, std::size_t threads)
      : prefix_(std::move(prefix)), suffix_(std::move(suffix)), keys_(std::move(keys)), store_(store) {
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the calling thread parses what no thread takes
      }
      gml_name_thread(threads_.back());
    }
    if (threads_.empty()) return;
    try {
      checker_ = std::thread([this] {
        try {
          while (GmlRun* run = next_parsed()) {
            // Once resolved, the run is the adding side's, which may drop it at once.
            const bool read = run->read;
            check(*run);
            if (!read) break;
          }
        } catch (...) {
          {
            std::lock_guard lock(mutex_);
            check_thrown_ = std::current_exception();
          }
          finished_.notify_all();
        }
      });
      gml_name_thread(checker_);
    } catch (const std::system_error&) {
    }
  }
  ~GmlRuns() { stop(); }
  GmlRuns(const GmlRuns&) = delete;
  GmlRuns& operator=(const GmlRuns&) = delete;

  std::size_t threads() const { return threads_.size(); }
  const std::string& prefix() const { return prefix_; }

  // The cutting side.
  void submit(std::unique_ptr<GmlRun> run) {
    {
      std::lock_guard lock(mutex_);
      todo_.push_back(run.get());
      order_.push_back(std::move(run));
    }
    work_.notify_one();
    finished_.notify_all();
  }
  // Waits until fewer than `depth` runs wait to be added; false once stopped.
  bool room(std::size_t depth) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || order_.size() < depth; });
    return !stopped_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return order_.size();
  }
  void cut_all() {
    {
      std::lock_guard lock(mutex_);
      cut_all_ = true;
    }
    finished_.notify_all();
  }

  // The adding side: the first run, parsed and resolved; none once every run cut was added.
  GmlRun* front() {
    if (!checker_.joinable()) {
      GmlRun* run = next_parsed();
      if (run != nullptr) check(*run);
      return run;
    }
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] {
      return (!order_.empty() && order_.front()->checked) || (order_.empty() && cut_all_) || check_thrown_;
    });
    if (!order_.empty() && order_.front()->checked) return order_.front().get();
    if (check_thrown_) std::rethrow_exception(check_thrown_);
    return nullptr;
  }
  void pop() {
    std::unique_ptr<GmlRun> added;
    {
      std::lock_guard lock(mutex_);
      added = std::move(order_.front());
      order_.pop_front();
      --checked_;
      // Parsing threads free what was added, off this thread.
      if (!threads_.empty()) spent_.push_back(std::move(added));
    }
    room_.notify_one();
  }

  // Ends the threads; the runs stay, parsed or not.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      todo_.clear();
    }
    work_.notify_all();
    room_.notify_all();
    finished_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    if (checker_.joinable()) checker_.join();
  }
  // Once stopped and the cutting has ended.
  const std::deque<std::unique_ptr<GmlRun>>& order() const { return order_; }

 private:
  // The first run not yet resolved, parsed: here when no thread has taken it yet; none once
  // every run cut was, or on stopping.
  GmlRun* next_parsed() {
    GmlRun* run = nullptr;
    {
      std::unique_lock lock(mutex_);
      finished_.wait(lock, [&] { return stopped_ || order_.size() > checked_ || cut_all_; });
      if (stopped_ || order_.size() <= checked_) return nullptr;
      run = order_[checked_].get();
      if (todo_.empty() || todo_.front() != run) {
        finished_.wait(lock, [&] { return run->done || stopped_; });
        return run->done ? run : nullptr;
      }
      todo_.pop_front();
    }
    parse(*run);
    return run;
  }

  void check(GmlRun& run) {
    if (run.read) {
      auto& elements = run.elements;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i + 8 < elements.size()) store_.prefetch_resolve(elements[i + 8]);
        store_.resolve(elements[i]);
      }
    }
    {
      std::lock_guard lock(mutex_);
      run.checked = true;
      ++checked_;
    }
    finished_.notify_all();
  }

  void work() {
    for (;;) {
      GmlRun* run = nullptr;
      std::vector<std::unique_ptr<GmlRun>> spent;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopped_ || !todo_.empty(); });
        if (stopped_) return;
        run = todo_.front();
        todo_.pop_front();
        spent.swap(spent_);
      }
      spent.clear();
      parse(*run);
      {
        std::lock_guard lock(mutex_);
        run->done = true;
      }
      finished_.notify_all();
    }
  }

  void parse(GmlRun& run) const {
    try {
      std::string filtered;
      std::string_view body = run.bytes();
      if (run.comments) {
        filtered = gml_filter_held(body);
        body = filtered;
      }
      run.newlines = std::size_t(std::count(body.begin(), body.end(), '\n'));
      run.elements.reserve(body.size() / 128);
      GmlInput none;
      GmlCollect sink(run.elements);
      GmlImport reader(none, sink);
      reader.resume(keys_);
      run.read = reader.parse_held({prefix_, body, suffix_});
    } catch (...) {
      run.read = false;
    }
    if (!run.read) run.elements = std::vector<GmlElement>();
  }

  const std::string prefix_, suffix_;
  const GmlKeys keys_;
  GmlStore& store_;
  std::mutex mutex_;
  std::condition_variable work_, finished_, room_;
  std::deque<GmlRun*> todo_;
  bool stopped_ = false;
  bool cut_all_ = false;
  std::deque<std::unique_ptr<GmlRun>> order_;
  std::size_t checked_ = 0;  // of the runs in `order_`, the first this many were resolved
  std::vector<std::unique_ptr<GmlRun>> spent_;  // added, to be freed
  std::exception_ptr check_thrown_;
  // Declared last: joined before the runs they parse go.
  std::vector<std::thread> threads_;
  std::thread checker_;
};

// Reads the document ahead and cuts its body into runs.
class GmlCutter {
 public:
  GmlCutter(GmlInput& input, std::size_t run_bytes, std::size_t block)
      : input_(input), run_bytes_(run_bytes), block_(block), window_(std::make_shared<std::string>()) {}

  // The document read ahead: the window holds its bytes from `window_start()` on.
  const std::string& window() const { return *window_; }
  std::uint64_t window_start() const { return window_start_; }
  bool eof() const { return eof_; }
  // Where the next run starts in the window.
  std::size_t from() const { return from_; }
  void start_at(std::size_t from) { from_ = from; }
  void hold(std::string bytes) { *window_ = std::move(bytes); }

  // Keeps the window from `keep` on and reads more behind it.
  void read_more(std::size_t keep) {
    auto next = std::make_shared<std::string>();
    const std::size_t kept = window_->size() - keep;
    std::istream& in = *input_.in;
    next->resize_and_overwrite(kept + block_, [&](char* p, std::size_t) {
      std::memcpy(p, window_->data() + keep, kept);
      std::size_t have = kept;
      if (!eof_) {
        in.read(p + have, std::streamsize(block_));
        have += std::size_t(in.gcount());
        if (in.bad() && input_.read_errno == 0) input_.read_errno = errno != 0 ? errno : EIO;
        if (!in.good()) eof_ = true;
      }
      return have;
    });
    window_start_ += keep;
    window_ = std::move(next);
  }

  // Cuts one more run, or reads more; false once nothing more is cut.
  bool step(GmlRuns& runs) {
    const gml::Cut cut = gml::next_cut(*window_, from_, run_bytes_);
    const bool whole = cut.at - from_ >= run_bytes_;
    if (whole || ((cut.stop || eof_) && cut.at > from_)) {
      auto run = std::make_unique<GmlRun>();
      run->block = window_;
      run->offset = from_;
      run->size = cut.at - from_;
      run->start = window_start_ + from_;
      run->comments = cut.comments;
      runs.submit(std::move(run));
      from_ = cut.at;
    }
    if (whole) return true;
    if (cut.stop || eof_ || window_->size() - from_ >= kGmlScanLimit) return false;
    read_more(from_);
    from_ = 0;
    return true;
  }

 private:
  GmlInput& input_;
  const std::size_t run_bytes_, block_;
  std::shared_ptr<std::string> window_;
  std::uint64_t window_start_ = 0;
  std::size_t from_ = 0;
  bool eof_ = false;
};

std::expected<void, error::IOError> gml_import_split(GmlInput& input, GmlStore& store, const GraphMLParsing& parsing) {
  const std::size_t run_bytes = parsing.run_bytes != 0 ? parsing.run_bytes : kGmlRunBytes;
  const std::size_t block = parsing.run_bytes != 0 ? std::max<std::size_t>(4 * run_bytes, 64) : kGmlBlockBytes;
  GmlCutter cutter(input, run_bytes, block);
  cutter.hold(std::move(input.prolog));
  input.prolog.clear();
  // Reads the document from `start` on the one-thread way: `held` holds its next bytes (after
  // the start tags `prefix` around them), the stream the rest.
  auto one_thread = [&](std::string held, std::uint64_t start, std::size_t prefix_bytes, std::uint64_t line,
                        const GmlKeys* keys) {
    input.prolog = std::move(held);
    input.prolog_at = 0;
    input.resumed = true;
    input.shift = std::int64_t(start) - std::int64_t(prefix_bytes);
    input.first_line = int(std::min<std::uint64_t>(line, std::uint64_t(INT32_MAX)));
    return gml_import_piped(input, store, keys);
  };
  auto whole_document = [&] { return one_thread(cutter.window(), 0, 0, 1, nullptr); };

  gml::BodyStart body;
  for (;;) {
    body = gml::find_body(cutter.window());
    if (body.outcome != gml::BodyStart::Outcome::More || cutter.eof() || cutter.window().size() >= kGmlScanLimit)
      break;
    cutter.read_more(0);
  }
  if (body.outcome != gml::BodyStart::Outcome::Body) return whole_document();
  // Too short to be worth the threads.
  if (cutter.eof() && cutter.window().size() - body.at < 2 * run_bytes) return whole_document();

  std::string prefix(body.declaration), suffix;
  for (auto tag : body.ancestors) prefix.append(tag);
  for (std::size_t i = body.names.size(); i-- > 0;) {
    suffix += "</";
    suffix.append(body.names[i]);
    suffix += '>';
  }
  // The document up to the body, closed where the body would start: the keys it declares.
  GmlKeys keys;
  {
    std::vector<GmlElement> none;
    GmlCollect sink(none);
    GmlInput no_input;
    GmlImport head(no_input, sink);
    const std::string header = gml_filter_held(std::string_view(cutter.window()).substr(0, body.at));
    if (!head.parse_held({header, suffix}) || !head.between_elements() || !none.empty()) return whole_document();
    keys = head.keys();
  }
  const auto& start_window = cutter.window();
  std::uint64_t line =
      1 + std::uint64_t(std::count(start_window.begin(), start_window.begin() + std::ptrdiff_t(body.at), '\n'));
  const std::uint64_t prefix_lines = std::uint64_t(std::count(prefix.begin(), prefix.end(), '\n'));
  cutter.start_at(body.at);

  const std::size_t threads = parsing.threads.value_or(std::max<std::size_t>(base::usable_processors(), 1) - 1);
  GmlRuns runs(prefix, suffix, keys, store, threads);
  const std::size_t depth = 2 * (runs.threads() + 1) + 2;
  // With parsing threads the document is read and cut on one more, so that this one only adds.
  std::thread cutting;
  std::exception_ptr cut_thrown;
  if (runs.threads() > 0) {
    try {
      cutting = std::thread([&] {
        try {
          while (runs.room(depth) && cutter.step(runs)) {
          }
        } catch (...) {
          cut_thrown = std::current_exception();
        }
        runs.cut_all();
      });
      gml_name_thread(cutting);
    } catch (const std::system_error&) {
    }
  }
  struct Ender {
    GmlRuns& runs;
    std::thread& cutting;
    void operator()() {
      runs.stop();
      if (cutting.joinable()) cutting.join();
    }
    ~Ender() { (*this)(); }
  } ender{runs, cutting};
  bool cut_all = false;
  for (;;) {
    if (!cutting.joinable()) {
      while (!cut_all && runs.size() < depth) cut_all = !cutter.step(runs);
      if (cut_all) runs.cut_all();
    }
    GmlRun* run = runs.front();
    if (run == nullptr || !run->read) break;
    auto& elements = run->elements;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i + 16 < elements.size()) store.prefetch(elements[i + 16]);
      if (i + 8 < elements.size()) store.prefetch_store(elements[i + 8], false);
      if (i + 4 < elements.size()) store.prefetch_store(elements[i + 4], true);
      if (auto r = store.add(elements[i]); !r) return r;
    }
    line += run->newlines;
    runs.pop();
  }
  // The rest: from a run the parser faulted in, or what was not cut.
  ender();
  if (cut_thrown) std::rethrow_exception(cut_thrown);
  std::string held = runs.prefix();
  std::uint64_t start = cutter.window_start() + cutter.from();
  if (!runs.order().empty()) start = runs.order().front()->start;
  for (const auto& run : runs.order()) held.append(run->bytes());
  held.append(std::string_view(cutter.window()).substr(cutter.from()));
  const std::size_t prefix_bytes = runs.prefix().size();
  const auto line_there = line >= prefix_lines ? line - prefix_lines : 1;
  return one_thread(std::move(held), start, prefix_bytes, line_there, &keys);
}

}  // namespace

std::expected<void, error::IOError> graphml_import_with_parsing(graph::TraversalGraph& graph, std::istream& in,
                                                                const BudgetTick& tick,
                                                                const GraphMLParsing& parsing) {
  GmlInput input;
  input.in = &in;
  // The document type declaration is blanked before the parser sees it: it defines nothing.
  gml_read_prolog(input);
  input.bom = input.prolog.starts_with("\xEF\xBB\xBF");
  GmlStore store(graph, tick);
  xmlInitParser();
  if (!parsing.split) return gml_import_piped(input, store, nullptr);
  return gml_import_split(input, store, parsing);
}

std::expected<void, error::IOError> graphml_import_outside_units(graph::TraversalGraph& graph, std::istream& in,
                                                                 const BudgetTick& tick) {
  return graphml_import_with_parsing(graph, in, tick, GraphMLParsing{});
}

// ---------------------------------------------------------------------------------------------------------
// Writer

namespace {

// Insertion-ordered table keyed by text.
template <class T>
class GmlOrdered {
 public:
  T& entry(std::string_view key, bool* added = nullptr) {
    if (auto it = index_.find(std::string(key)); it != index_.end()) {
      if (added) *added = false;
      return items_[it->second].second;
    }
    if (added) *added = true;
    index_.emplace(std::string(key), items_.size());
    items_.emplace_back(std::string(key), T{});
    return items_.back().second;
  }
  T* find(std::string_view key) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  bool empty() const { return items_.empty(); }
  std::vector<std::pair<std::string, T>>& items() { return items_; }

 private:
  std::vector<std::pair<std::string, T>> items_;
  absl::flat_hash_map<std::string, std::size_t> index_;
};

using GmlTypes = GmlOrdered<std::optional<AttrType>>;

bool gml_holds_ref(const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: return true;
    case PropertyKind::Array:
      for (const auto& item : v.items())
        if (gml_holds_ref(item)) return true;
      return false;
    case PropertyKind::PropertyMap:
      for (const auto& e : v.map())
        if (gml_holds_ref(e.value)) return true;
      return false;
    case PropertyKind::ValueMap:
      for (const auto& e : v.vmap())
        if (gml_holds_ref(e.key) || gml_holds_ref(e.value)) return true;
      return false;
    default: return false;
  }
}

std::optional<AttrType> gml_kind_of(const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::Null: return std::nullopt;
    case PropertyKind::Boolean: return AttrType::Bool;
    case PropertyKind::Number: return v.number().is_int() ? AttrType::Long : AttrType::Double;
    case PropertyKind::String:
    case PropertyKind::Compressed:
    case PropertyKind::Uuid: return AttrType::String;
    default: return gml_holds_ref(v) ? std::nullopt : std::optional<AttrType>(AttrType::String);
  }
}

void gml_observe(GmlTypes& table, const PropertyMap& props) {
  for (const auto& e : props) {
    auto& slot = table.entry(e.key.view());
    const auto kind = gml_kind_of(e.value);
    if (!kind) continue;
    if (!slot || *slot == *kind) slot = kind;
    else slot = AttrType::String;
  }
}

// Two declared types of one key. Only "long" and "double" meet in "double": any
// other pair is "string", the one type whose reading accepts every value text.
AttrType gml_merge(AttrType a, AttrType b) {
  if (a == b) return a;
  if ((a == AttrType::Long && b == AttrType::Double) || (a == AttrType::Double && b == AttrType::Long))
    return AttrType::Double;
  return AttrType::String;
}

struct GmlDecl {
  std::string id;
  std::string name;
  AttrType type = AttrType::String;
};

void gml_escape(std::string& out, std::string_view text, bool attribute) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* rep = nullptr;
    switch (c) {
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '&': rep = "&amp;"; break;
      case '\'': rep = "&apos;"; break;
      case '"': rep = "&quot;"; break;
      case '\r': rep = "&#13;"; break;
      case '\t': rep = attribute ? "&#9;" : nullptr; break;
      case '\n': rep = attribute ? "&#10;" : nullptr; break;
      default: break;
    }
    if (rep == nullptr) continue;
    out.append(text, from, i - from);
    out.append(rep);
    from = i + 1;
  }
  out.append(text, from, text.size() - from);
}

class GmlWriter {
 public:
  GmlWriter(const ByteSink& sink, bool beautify) : sink_(sink), beautify_(beautify) { out_.reserve(1 << 17); }

  using Attrs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  std::expected<void, error::IOError> start(std::string_view name, Attrs attrs) {
    before_open();
    tag(name, attrs);
    out_ += '>';
    ++depth_;
    line_break_ = true;
    return maybe_flush();
  }
  std::expected<void, error::IOError> empty(std::string_view name, Attrs attrs) {
    before_open();
    tag(name, attrs);
    out_ += "/>";
    line_break_ = true;
    return maybe_flush();
  }
  std::expected<void, error::IOError> end(std::string_view name) {
    if (depth_ > 0) --depth_;
    if (beautify_ && line_break_) newline();
    out_ += "</";
    out_.append(name);
    out_ += '>';
    line_break_ = true;
    return maybe_flush();
  }
  void text(std::string_view t) {
    gml_escape(out_, t, false);
    line_break_ = false;
  }
  std::expected<void, error::IOError> data(std::string_view key, std::string_view t) {
    if (auto s = start("data", {{"key", key}}); !s) return s;
    text(t);
    return end("data");
  }
  std::expected<void, error::IOError> finish() {
    if (out_.empty()) return {};
    auto r = sink_(out_);
    out_.clear();
    if (!r) {
      broken_ = true;
      return std::unexpected(error::IOError(error::IOError::XmlParse{0, std::move(r.error())}));
    }
    return {};
  }
  // Ends the export with an error that is not the sink's: what was written before it still
  // reaches the sink, as it would have unbuffered.
  std::unexpected<error::IOError> fail(error::IOError e) {
    if (!broken_) (void)finish();
    return std::unexpected(std::move(e));
  }

 private:
  void newline() {
    out_ += '\n';
    out_.append(std::size_t(depth_) * 2, ' ');
  }
  void before_open() {
    if (beautify_ && line_break_) newline();
  }
  void tag(std::string_view name, Attrs attrs) {
    out_ += '<';
    out_.append(name);
    for (const auto& [k, v] : attrs) {
      out_ += ' ';
      out_.append(k);
      out_ += "=\"";
      gml_escape(out_, v, true);
      out_ += '"';
    }
  }
  std::expected<void, error::IOError> maybe_flush() {
    if (out_.size() < (1 << 16)) return {};
    return finish();
  }

  const ByteSink& sink_;
  bool beautify_;
  bool broken_ = false;
  int depth_ = 0;
  bool line_break_ = false;
  std::string out_;
};

std::string gml_label_text(const graph::LabelList& labels) {
  std::string text;
  bool first = true;
  for (auto label : labels) {
    if (!first) text += "::";
    first = false;
    text.append(std::string_view(label));
  }
  return text;
}

}  // namespace

std::expected<void, error::IOError> graphml_export(const graph::TraversalGraph& g, const ByteSink& sink,
                                                   bool beautify) {
  // First pass: the type of every (label, property) pair.
  GmlOrdered<GmlTypes> vertex_types, edge_types;
  g.for_each_vertex([&](graph::VertexHandle h) {
    const auto labels = g.vertex_labels_at(h.index);
    const PropertyMap& props = g.vertex_properties_at(h.index);
    if (labels.size() == 0) {
      gml_observe(vertex_types.entry(""), props);
    } else {
      for (auto label : labels) gml_observe(vertex_types.entry(std::string_view(label)), props);
    }
  });
  static const PropertyMap no_properties;
  g.for_each_edge([&](graph::EdgeHandle h) {
    const auto label = g.edge_label_at(h.index);
    const PropertyMap* props = g.edge_properties_at(h.index);
    gml_observe(edge_types.entry(label ? *label : std::string_view()), props ? *props : no_properties);
  });

  // Declarations.
  GmlOrdered<GmlDecl> node_keys, edge_keys;
  absl::flat_hash_map<std::string, bool> used_ids;
  if (!vertex_types.empty()) {
    node_keys.entry("labelV") = GmlDecl{"labelV", "labelV", AttrType::String};
    used_ids.emplace("labelV", true);
  }
  for (auto& [label, names] : vertex_types.items()) {
    for (auto& [name, type] : names.items()) {
      const AttrType t = type.value_or(AttrType::String);
      bool added = false;
      GmlDecl& decl = node_keys.entry(name, &added);
      if (added) {
        decl = GmlDecl{name, name, t};
        used_ids.emplace(name, true);
      } else {
        decl.type = gml_merge(decl.type, t);
      }
    }
  }
  // Edge key ids must differ from every other key id: a repeated id would make
  // the reader take one declaration for both.
  auto edge_id_for = [&](const std::string& name) {
    std::string id = node_keys.find(name) != nullptr ? "e_" + name : name;
    while (used_ids.contains(id)) id = "e_" + id;
    used_ids.emplace(id, true);
    return id;
  };
  if (!edge_types.empty()) edge_keys.entry("labelE") = GmlDecl{edge_id_for("labelE"), "labelE", AttrType::String};
  for (auto& [label, names] : edge_types.items()) {
    for (auto& [name, type] : names.items()) {
      const AttrType t = type.value_or(AttrType::String);
      if (GmlDecl* held = edge_keys.find(name)) {
        held->type = gml_merge(held->type, t);
      } else {
        std::string id = edge_id_for(name);
        edge_keys.entry(name) = GmlDecl{std::move(id), name, t};
      }
    }
  }

  GmlWriter w(sink, beautify);
  if (auto r = w.start("graphml", {{"xmlns", "http://graphml.graphdrawing.org/xmlns"}}); !r) return r;
  for (auto* keys : {&node_keys, &edge_keys}) {
    const std::string_view domain = keys == &node_keys ? "node" : "edge";
    for (auto& [name, decl] : keys->items()) {
      if (auto r = w.empty("key", {{"id", decl.id},
                                    {"for", domain},
                                    {"attr.name", decl.name},
                                    {"attr.type", attr_type_name(decl.type)}});
          !r)
        return r;
    }
  }
  if (auto r = w.start("graph", {{"id", "G"}, {"edgedefault", "directed"}}); !r) return r;

  auto write_props = [&](const PropertyMap& props, std::string_view skip,
                         GmlOrdered<GmlDecl>& keys) -> std::expected<void, error::IOError> {
    for (const auto& e : props) {
      const std::string_view name = e.key.view();
      if (name == skip) continue;
      auto text = physical_text(name, e.value);
      if (!text) return std::unexpected(std::move(text.error()));
      if (!*text) continue;
      if (auto r = w.data(keys.find(name)->id, **text); !r) return r;
    }
    return {};
  };

  std::expected<void, error::IOError> failed;
  g.for_each_vertex([&](graph::VertexHandle h) {
    if (!failed) return;
    const auto labels = g.vertex_labels_at(h.index);
    const PropertyMap& props = g.vertex_properties_at(h.index);
    const std::string_view id = g.vertex_id_at(h.index);
    if (labels.size() == 0 && props.empty()) {
      failed = w.empty("node", {{"id", id}});
      return;
    }
    if (failed = w.start("node", {{"id", id}}); !failed) return;
    if (labels.size() != 0) {
      if (failed = w.data(node_keys.find("labelV")->id, gml_label_text(labels)); !failed) return;
    }
    if (failed = write_props(props, "labelV", node_keys); !failed) return;
    failed = w.end("node");
  });
  if (!failed) return w.fail(std::move(failed.error()));
  g.for_each_edge([&](graph::EdgeHandle h) {
    if (!failed) return;
    const auto source = g.vertex_id(g.edge_source_at(h.index));
    const auto target = g.vertex_id(g.edge_target_at(h.index));
    if (!source || !target) return;
    const std::string_view id = g.edge_id_at(h.index);
    const auto label = g.edge_label_at(h.index);
    const PropertyMap* props = g.edge_properties_at(h.index);
    if (!label && (props == nullptr || props->empty())) {
      failed = w.empty("edge", {{"id", id}, {"source", *source}, {"target", *target}});
      return;
    }
    if (failed = w.start("edge", {{"id", id}, {"source", *source}, {"target", *target}}); !failed) return;
    if (label) {
      if (failed = w.data(edge_keys.find("labelE")->id, *label); !failed) return;
    }
    if (props != nullptr) {
      if (failed = write_props(*props, "labelE", edge_keys); !failed) return;
    }
    failed = w.end("edge");
  });
  if (!failed) return w.fail(std::move(failed.error()));
  if (auto r = w.end("graph"); !r) return r;
  if (auto r = w.end("graphml"); !r) return r;
  return w.finish();
}

}  // namespace marrowvine::io
