// The compiled compression rules of one graph: which rule covers a property key of an element
// with given labels, and bringing values into the form the rules ask for (long enough strings
// at a rule's path LZ4-compressed, every other string plain).
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/schema/schema.hpp"
#include "graph/text_hash.hpp"
#include "value/compressed.hpp"
#include "value/element_property.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::definition {
class Catalog;
}

namespace marrowvine::graph::compression {

using value::DictionaryRef;
using value::ElementProperty;
using value::PropertyMap;

// The figures of one rule: values held compressed at its path, their plain and stored bytes, and
// its dictionary's length.
struct CompressionStats {
  std::uint64_t compressed_values = 0;
  std::uint64_t plain_bytes = 0;
  std::uint64_t stored_bytes = 0;
  std::uint64_t dictionary_bytes = 0;
  friend bool operator==(const CompressionStats&, const CompressionStats&) = default;
};

struct Rule {
  std::vector<std::string> path;  // property names, top-level key first
  std::string name;
  std::string label;
  schema::ElementKind element = schema::ElementKind::Vertex;
  std::size_t min_bytes = 256;
  bool use_dictionary = true;
  DictionaryRef dictionary;  // none until built; always none without use_dictionary

  // The compressed form of the text, or none to keep it plain.
  std::optional<value::CompressedText> encode(std::string_view text) const;
};

// A rule found for a key: the rest of its path still to walk, and the rule.
struct RuleMatch {
  std::span<const std::string> rest;
  const Rule* rule = nullptr;
};

class CompressionRules {
 public:
  using LabelRules = absl::flat_hash_map<std::string, std::vector<Rule>, TextHash, TextEq>;

  // Rules of every compression definition of the catalog; unchanged rules keep their dictionaries from `in_force`.
  static CompressionRules from_catalog(const definition::Catalog& catalog, const CompressionRules& in_force);

  // Whether any rule exists.
  bool any() const noexcept { return !vertex_rules_.empty() || !edge_rules_.empty(); }
  Rule* find(std::string_view name);
  const Rule* find(std::string_view name) const;
  bool applies(schema::ElementKind kind, std::span<const std::string> labels) const;
  std::vector<RuleMatch> for_key(schema::ElementKind kind, std::span<const std::string> labels,
                                 std::string_view key) const;

  void normalize_key(schema::ElementKind kind, std::span<const std::string> labels, PropertyMap& map,
                     std::string_view key) const;
  void normalize_element(schema::ElementKind kind, std::span<const std::string> labels, PropertyMap& map,
                         bool forced) const;
  void normalize_incoming(schema::ElementKind kind, std::span<const std::string> labels, std::string_view key,
                          ElementProperty& value) const;
  template <class Labels>
  void prepare_vertex_value(const Labels& labels, std::string_view key, ElementProperty& value) const {
    if (!any() && !value.holds_compressed_within(0)) return;
    std::vector<std::string> l;
    l.reserve(labels.size());
    for (std::string_view x : labels) l.emplace_back(x);
    normalize_incoming(schema::ElementKind::Vertex, l, key, value);
  }
  void prepare_edge_value(const std::optional<std::string_view>& label, std::string_view key,
                          ElementProperty& value) const;

  const LabelRules& vertex_rules() const noexcept { return vertex_rules_; }
  const LabelRules& edge_rules() const noexcept { return edge_rules_; }
  // Every rule, vertex rules first.
  template <class F>
  void for_each_rule(F&& f) const {
    for (const auto& [label, rules] : vertex_rules_)
      for (const Rule& r : rules) f(r);
    for (const auto& [label, rules] : edge_rules_)
      for (const Rule& r : rules) f(r);
  }

 private:
  LabelRules vertex_rules_;
  LabelRules edge_rules_;
};

// Brings one value into form for the matches (in place); compressed text elsewhere becomes plain.
void normalize_value(ElementProperty& value, std::span<const RuleMatch> matches, bool forced);
// The value at the property names inside an element's properties, or null.
const ElementProperty* value_at(const PropertyMap& map, std::span<const std::string> names);

}  // namespace marrowvine::graph::compression
