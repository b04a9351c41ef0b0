/*
 * Turns a stored payload into a CompressionDefinition and back, and decides whether a definition
 * may be stored. Reading stops at the first field it cannot accept, and entries with unknown keys
 * are carried along in extra so that a read followed by a write does not lose them. Reading is
 * looser than storing: a min_bytes of 0 or an empty label reads without error, and check is what
 * refuses it. The path rules sit in path_problem, which can be asked about a path alone and which
 * check also calls.
 */
#include "graph/compression/definition.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace marrowvine::graph::compression {

namespace {

using error::DefinitionError;
using value::ElementProperty;
using value::PropertyMap;

DefinitionError malformed(std::string reason) { return DefinitionError(DefinitionError::Malformed{std::move(reason)}); }

// Puts the payload key in front as a one-step path, so a codec of "zip" is reported as "/codec:
// unknown codec 'zip'".
DefinitionError field_problem(std::string_view key, std::string_view problem) {
  return malformed(fmt::format("/{}: {}", key, problem));
}

// A text field: none when absent, the text of a plain or compressed string, else the refusal.
std::expected<std::optional<std::string>, DefinitionError> text_field(const PropertyMap& payload,
                                                                      std::string_view key) {
  const ElementProperty* v = payload.get(key);
  if (v == nullptr) return std::optional<std::string>();
  if (v->is_string()) return std::optional<std::string>(std::string(v->str().view()));
  if (v->is_compressed()) {
    auto t = v->compressed_text().try_text();
    if (!t) return std::unexpected(field_problem(key, "the compressed string cannot be read"));
    return std::optional<std::string>(std::string(t->view()));
  }
  return std::unexpected(field_problem(key, "must be a string"));
}

// Keys that read_fields handles itself. A key read there but left out here would also be copied
// into extra, and would then count a second time in operator==.
constexpr std::string_view kKnown[] = {"element", "label", "path", "codec", "min_bytes", "dictionary"};

bool known_key(std::string_view k) { return std::find(std::begin(kKnown), std::end(kKnown), k) != std::end(kKnown); }

}  // namespace

std::string_view element_text(schema::ElementKind kind) { return schema::display(kind); }

std::expected<CompressionDefinition, DefinitionError> CompressionDefinition::read_fields(
    const PropertyMap& payload, const std::vector<std::string>& leave_out) {
  // Starts from the member defaults, so an absent element, min_bytes or dictionary keeps Vertex,
  // 256 or true. label and path must be present even though path has a default too.
  CompressionDefinition d;
  // There are two layers to unwrap: the outer one is empty when the field was refused, the inner
  // one when the key is absent. That is why the text itself is reached with a double dereference.
  auto element = text_field(payload, "element");
  if (!element) return std::unexpected(std::move(element.error()));
  if (*element) {
    if (**element == "vertex") d.element = schema::ElementKind::Vertex;
    else if (**element == "edge") d.element = schema::ElementKind::Edge;
    else return std::unexpected(field_problem("element", fmt::format("'{}' is not \"vertex\" or \"edge\"", **element)));
  }
  auto label = text_field(payload, "label");
  if (!label) return std::unexpected(std::move(label.error()));
  if (!*label) return std::unexpected(malformed("'label' is missing"));
  d.label = std::move(**label);
  auto path = text_field(payload, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  if (!*path) return std::unexpected(malformed("'path' is missing"));
  auto parsed = JsonPath::from_str(**path);
  if (!parsed) return std::unexpected(field_problem("path", parsed.error().message()));
  d.path = std::move(*parsed);
  auto codec = text_field(payload, "codec");
  if (!codec) return std::unexpected(std::move(codec.error()));
  // The codec is checked but not kept: an absent one is accepted, and to_payload writes "lz4"
  // either way.
  if (*codec && **codec != "lz4") return std::unexpected(field_problem("codec", fmt::format("unknown codec '{}'", **codec)));
  if (const ElementProperty* m = payload.get("min_bytes")) {
    const value::Number* n = m->number_if();
    // The range is tested on the signed 64-bit value before the cast below. Without the test,
    // 4294967296 would narrow to 0 and -1 to 4294967295.
    if (n == nullptr || !n->is_int() || n->as_int() < 0 ||
        n->as_int() > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
      return std::unexpected(field_problem("min_bytes", "must be a number from 0 to 2^32-1"));
    d.min_bytes = static_cast<std::uint32_t>(n->as_int());
  }
  if (const ElementProperty* b = payload.get("dictionary")) {
    if (!b->is_bool()) return std::unexpected(field_problem("dictionary", "must be a boolean"));
    d.dictionary = b->boolean_value();
  }
  for (const auto& e : payload) {
    const std::string_view k = e.key.view();
    if (known_key(k) || std::find(leave_out.begin(), leave_out.end(), k) != leave_out.end()) continue;
    // Held in logical form, so an unknown entry does not carry a compressed string into the
    // definition.
    d.extra.insert(e.key, e.value.to_logical());
  }
  return d;
}

PropertyMap CompressionDefinition::to_payload() const {
  PropertyMap m;
  m.insert(value::SmallString("element"), ElementProperty::string(element_text(element)));
  m.insert(value::SmallString("label"), ElementProperty::string(label));
  m.insert(value::SmallString("path"), ElementProperty::string(path_text()));
  m.insert(value::SmallString("codec"), ElementProperty::string("lz4"));
  m.insert(value::SmallString("min_bytes"), ElementProperty::integer(min_bytes));
  m.insert(value::SmallString("dictionary"), ElementProperty::boolean(dictionary));
  // Known fields win: an extra entry whose key was already written above is dropped, so a caller
  // that fills extra by hand cannot override label or path.
  for (const auto& e : extra)
    if (!m.contains(e.key.view())) m.insert(e.key, e.value);
  return m;
}

std::string CompressionDefinition::path_text() const {
  std::string out;
  value::json_path::write_segments(out, path.segments(), false);
  return out;
}

// For a path that passes path_problem nothing is skipped, so the names stand for the whole path.
// For one with index segments the result is shorter than the path.
std::vector<std::string> CompressionDefinition::names() const {
  std::vector<std::string> out;
  for (const auto& s : path.segments())
    if (s.is_name()) out.emplace_back(s.name.view());
  return out;
}

// The checks run in order and the first failure is returned. A path of 32 segments passes and one
// of 33 is refused; after that a single index segment anywhere is enough to refuse.
std::optional<std::string> path_problem(const JsonPath& path) {
  if (path.size() == 0) return std::string(kEmptyPathProblem);
  if (path.size() > 32) return fmt::format("the path has {} segments, at most {} are allowed", path.size(), 32);
  for (const auto& s : path.segments())
    if (s.is_index())
      return fmt::format(
          "'{}' has an index segment; a rule path names object keys only (arrays of strings are not compressed in "
          "this version)",
          path.to_string());
  return std::nullopt;
}

// name is used only to label the error; it is not checked here.
std::optional<DefinitionError> CompressionDefinition::check(std::string_view name) const {
  auto invalid = [&](std::string field, std::string reason) {
    return DefinitionError(DefinitionError::InvalidField{std::string(name), std::move(field), std::move(reason)});
  };
  if (label.empty()) return invalid("label", "it is empty");
  if (label.size() > 1024) return invalid("label", fmt::format("it is longer than {} bytes", 1024));
  if (label.find("::") != std::string::npos)
    return invalid("label", "a label cannot contain '::' (the multi-label separator)");
  if (auto p = path_problem(path)) return invalid("path", *p);
  // Narrower than the range read_fields accepts, so a payload can be read and still fail here, for
  // example with min_bytes 0.
  if (min_bytes < 1 || min_bytes > error::catalog_limits::kMaxMinBytes)
    return invalid("min_bytes", fmt::format("{} is outside 1 to {} (the default traversal.max_string_bytes)", min_bytes,
                                            error::catalog_limits::kMaxMinBytes));
  for (const auto& e : extra) {
    const std::string_view k = e.key.view();
    // Only extra is searched, because none of the three reserved words is a known field and each
    // would therefore land there when read.
    if (k == "kind" || k == "name" || k == "flags")
      return invalid("payload", fmt::format("the payload key '{}' is reserved", k));
  }
  return std::nullopt;
}

// extra takes part, so two definitions that differ only in an unknown entry are unequal. The codec
// does not: a payload that names "lz4" and one that leaves it out read as equal.
bool operator==(const CompressionDefinition& a, const CompressionDefinition& b) {
  return a.element == b.element && a.label == b.label && a.path == b.path && a.min_bytes == b.min_bytes &&
         a.dictionary == b.dictionary && a.extra == b.extra;
}

}  // namespace marrowvine::graph::compression
