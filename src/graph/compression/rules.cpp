/*
 * Holds the compression rules by element kind and label, and rewrites property values into the
 * form those rules ask for. from_catalog builds the rules; for a given element and key, for_key
 * picks the ones that match, and normalize_value follows their paths down into the value. A string
 * at the end of a path is compressed if it is long enough, and compressed strings that no rule
 * covers are turned back into plain ones. The matches point into the rules, so the rules must
 * outlive them and stay unchanged while they are in use.
 */
#include "graph/compression/rules.hpp"

#include <algorithm>

#include "graph/definition/catalog.hpp"

namespace marrowvine::graph::compression {

namespace {

using schema::ElementKind;
using value::CompressedText;
using value::PropertyKind;

// Every compressed string inside the value becomes plain. One whose stored bytes cannot be read
// is left as it is: turning it into any text would lose it, and its readers report the damage.
void make_plain(ElementProperty& v) {
  // Works down through maps, references and arrays, entering only children that hold something
  // compressed.
  switch (v.kind()) {
    case PropertyKind::Compressed:
      if (auto t = v.compressed_text().try_text()) v = ElementProperty(std::move(*t));
      return;
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef:
      for (auto it = v.map_mut().begin_mut(); it != v.map_mut().end_mut(); ++it)
        if (it->value.holds_compressed_within(0)) make_plain(it->value);
      return;
    case PropertyKind::Array:
      for (auto& e : v.items_mut())
        if (e.holds_compressed_within(0)) make_plain(e);
      return;
    case PropertyKind::ValueMap:
      if (v.holds_compressed_within(0)) {
        // Value-map keys are immutable in place; the value layer's logical form rebuilds them.
        v = std::move(v).into_logical();
      }
      return;
    default: return;
  }
}

// The test comes first so that a value with nothing compressed inside is never opened for writing.
void plain_if_needed(ElementProperty& v) {
  if (v.holds_compressed_within(0)) make_plain(v);
}

// When the rule declines the text, a compressed value has to become a plain string, while one that
// is already a string is left as it is.
void encode_into(ElementProperty& v, const Rule& rule, std::string_view text) {
  if (auto c = rule.encode(text)) {
    v = ElementProperty::compressed(std::move(*c));
  } else if (!v.is_string()) {
    v = ElementProperty::string(text);
  }
}

bool same_rest(std::span<const std::string> a, std::span<const std::string> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

std::optional<CompressedText> Rule::encode(std::string_view text) const {
  // A text shorter than the rule's minimum gives nothing, and the caller keeps it plain. With
  // min_bytes 256, a text of 255 bytes is refused and one of 256 is compressed.
  if (text.size() < min_bytes || text.size() > 4294967295ULL) return std::nullopt;
  return CompressedText::compress(text, dictionary);
}

CompressionRules CompressionRules::from_catalog(const definition::Catalog& catalog, const CompressionRules& in_force) {
  CompressionRules out;
  catalog.for_each([&](const definition::Definition& d) {
    if (d.kind != definition::DefinitionKind::Compression) return;
    auto body = d.compression_body();
    if (!body) return;  // a payload this version cannot read makes no rule
    Rule r;
    r.path = body->names();
    r.name = d.name;
    r.label = body->label;
    r.element = body->element;
    r.min_bytes = body->min_bytes;
    r.use_dictionary = body->dictionary;
    if (r.use_dictionary) {
      // The old dictionary is kept only if element, label, path and minimum are all unchanged,
      // since it was sampled from the values that rule selected. Otherwise the rule starts without
      // one until compression_build_dictionary runs.
      if (const Rule* old = in_force.find(r.name);
          old != nullptr && old->element == r.element && old->label == r.label && old->path == r.path &&
          old->min_bytes == r.min_bytes && old->use_dictionary && old->dictionary)
        r.dictionary = old->dictionary;
    }
    LabelRules& map = r.element == ElementKind::Vertex ? out.vertex_rules_ : out.edge_rules_;
    // Copied because r is moved from on the next line. Rules of one label stay in catalog order,
    // which for_key relies on when two share a path.
    std::string label = r.label;
    map[label].push_back(std::move(r));
  });
  return out;
}

// The pointer leads into the stored rules, so it must not be used after the rules are replaced.
// Names are compared one by one across both maps, vertex rules first.
const Rule* CompressionRules::find(std::string_view name) const {
  for (const LabelRules* map : {&vertex_rules_, &edge_rules_})
    for (const auto& [label, rules] : *map)
      for (const Rule& r : rules)
        if (r.name == name) return &r;
  return nullptr;
}

Rule* CompressionRules::find(std::string_view name) {
  // The cast is allowed because this overload runs only on a rule set that is not const.
  return const_cast<Rule*>(static_cast<const CompressionRules*>(this)->find(name));
}

bool CompressionRules::applies(ElementKind kind, std::span<const std::string> labels) const {
  const LabelRules& map = kind == ElementKind::Vertex ? vertex_rules_ : edge_rules_;
  if (map.empty() || labels.empty()) return false;
  for (const auto& l : labels)
    if (map.contains(l)) return true;
  return false;
}

// Finds the rules whose path starts with key and returns what is left of each path. For key "a",
// the path a, b leaves b, and the path a leaves nothing, which means the value itself is the
// target.
std::vector<RuleMatch> CompressionRules::for_key(ElementKind kind, std::span<const std::string> labels,
                                                 std::string_view key) const {
  std::vector<RuleMatch> out;
  const LabelRules& map = kind == ElementKind::Vertex ? vertex_rules_ : edge_rules_;
  for (const auto& l : labels) {
    auto it = map.find(l);
    if (it == map.end()) continue;
    for (const Rule& r : it->second) {
      if (r.path.empty() || r.path.front() != key) continue;
      std::span<const std::string> rest(r.path.data() + 1, r.path.size() - 1);
      // If two rules leave the same remaining path, the first wins: earlier labels go before later
      // ones, and within a label the catalog order decides. Each path thus has one rule to encode
      // with.
      bool seen = false;
      for (const auto& m : out) seen = seen || same_rest(m.rest, rest);
      if (!seen) out.push_back(RuleMatch{rest, &r});
    }
  }
  return out;
}

// Brings one value into the form its matches ask for. With no matches, everything compressed
// inside becomes plain.
void normalize_value(ElementProperty& v, std::span<const RuleMatch> matches, bool forced) {
  if (matches.empty()) {
    plain_if_needed(v);
    return;
  }
  const Rule* target = nullptr;
  for (const auto& m : matches)
    if (m.rest.empty()) {
      target = m.rule;
      break;
    }
  if (target != nullptr) {
    if (v.is_string()) {
      if (auto c = target->encode(v.str().view())) v = ElementProperty::compressed(std::move(*c));
      return;
    }
    if (v.is_compressed()) {
      const CompressedText& c = v.compressed_text();
      // Long enough for the rule: without forced it stays whatever its dictionary, and with forced
      // only if the dictionary is the rule's own or neither has one. A text of 300 bytes under a
      // minimum raised to 512 falls through instead, and encode_into makes it plain.
      if (c.length() >= target->min_bytes) {
        if (!forced) return;
        const bool same_dictionary = c.dictionary() == target->dictionary ||
                                     (!c.dictionary() && !target->dictionary);
        if (same_dictionary) return;
      }
      // Re-encode from the text; a value whose stored bytes cannot be read stays as it is.
      auto text = c.try_text();
      if (!text) return;
      const std::string plain(text->view());
      encode_into(v, *target, plain);
      return;
    }
    // The path ends here, but the value is neither a string nor compressed, so there is no text to
    // encode.
    plain_if_needed(v);
    return;
  }
  if (v.kind() == PropertyKind::PropertyMap) {
    for (auto it = v.map_mut().begin_mut(); it != v.map_mut().end_mut(); ++it) {
      // Each entry gets the matches that continue through its key, one step shorter: the rest b, c
      // becomes c under entry b and is empty one level below. Entries on no path get an empty
      // list, which makes them plain.
      std::vector<RuleMatch> inner;
      for (const auto& m : matches)
        if (!m.rest.empty() && m.rest.front() == it->key.view())
          inner.push_back(RuleMatch{m.rest.subspan(1), m.rule});
      normalize_value(it->value, inner, forced);
    }
    return;
  }
  // The path goes on but the value is not a map, so no rule can reach into it.
  plain_if_needed(v);
}

// Follows the names through property maps only, the same way normalize_value descends, so sampling
// and statistics look where the rules compress. Gives null for an empty path, a missing key or a
// step that is not a map.
const ElementProperty* value_at(const PropertyMap& map, std::span<const std::string> names) {
  if (names.empty()) return nullptr;
  const ElementProperty* v = map.get(names.front());
  for (std::size_t i = 1; v != nullptr && i < names.size(); ++i) {
    if (v->kind() != PropertyKind::PropertyMap) return nullptr;
    v = v->map().get(names[i]);
  }
  return v;
}

void CompressionRules::normalize_key(ElementKind kind, std::span<const std::string> labels, PropertyMap& map,
                                     std::string_view key) const {
  ElementProperty* v = map.get_mut(key);
  if (v == nullptr) return;
  if (applies(kind, labels)) {
    auto matches = for_key(kind, labels, key);
    normalize_value(*v, matches, false);
  } else {
    plain_if_needed(*v);
  }
}

// Only the values are rewritten, not the keys. An element whose labels have no rules still has its
// compressed values made plain, which is what undoes compression after a label change or a dropped
// rule.
void CompressionRules::normalize_element(ElementKind kind, std::span<const std::string> labels, PropertyMap& map,
                                         bool forced) const {
  const bool rules = applies(kind, labels);
  for (auto it = map.begin_mut(); it != map.end_mut(); ++it) {
    if (rules) {
      auto matches = for_key(kind, labels, it->key.view());
      normalize_value(it->value, matches, forced);
    } else {
      plain_if_needed(it->value);
    }
  }
}

// For a value that is not yet in a property map; the steps are those of normalize_key without the
// lookup.
void CompressionRules::normalize_incoming(ElementKind kind, std::span<const std::string> labels,
                                          std::string_view key, ElementProperty& value) const {
  if (applies(kind, labels)) {
    auto matches = for_key(kind, labels, key);
    normalize_value(value, matches, false);
  } else {
    plain_if_needed(value);
  }
}

void CompressionRules::prepare_edge_value(const std::optional<std::string_view>& label, std::string_view key,
                                          ElementProperty& value) const {
  // Skips building the label list when there is no rule to apply and nothing compressed to undo.
  if (!any() && !value.holds_compressed_within(0)) return;
  std::vector<std::string> l;
  if (label) l.emplace_back(*label);
  normalize_incoming(ElementKind::Edge, l, key, value);
}

}  // namespace marrowvine::graph::compression
