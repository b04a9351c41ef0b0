// Keeping stored property values in the form the compression rules ask for: on writes, label
// changes, undo, catalog changes and loads. None of this changes a logical value, so nothing
// here records undo entries or change-set entries.
#include <algorithm>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

namespace {

using compression::Rule;
using schema::ElementKind;

// Limits in bytes for building a dictionary: the whole sample, the part taken from one value, and
// the least worth keeping. At 1024 bytes a value, 64 long values fill the sample.
constexpr std::size_t kSampleLimit = 65536;
constexpr std::size_t kSamplePerValue = 1024;
constexpr std::size_t kMinDictionary = 16;

}  // namespace

// With no rules in force the map is only scanned, and left alone when nothing in it is compressed.
// If something is, normalize_element still has to run: with no rule to match, it turns those
// values back into plain strings.
void TraversalGraph::compression_prepare_vertex(const std::vector<std::string>& labels, PropertyMap& properties) const {
  if (!compression_rules_.any()) {
    bool any_compressed = false;
    for (const auto& e : properties) any_compressed = any_compressed || e.value.holds_compressed_within(0);
    if (!any_compressed) return;
  }
  compression_rules_.normalize_element(ElementKind::Vertex, labels, properties, false);
}

void TraversalGraph::compression_prepare_edge(const std::optional<std::string>& label, PropertyMap& properties) const {
  if (!compression_rules_.any()) {
    bool any_compressed = false;
    for (const auto& e : properties) any_compressed = any_compressed || e.value.holds_compressed_within(0);
    if (!any_compressed) return;
  }
  // An edge has at most one label, while the rules take a list. An edge without a label gives an
  // empty list, which no rule applies to.
  std::vector<std::string> labels;
  if (label) labels.push_back(*label);
  compression_rules_.normalize_element(ElementKind::Edge, labels, properties, false);
}

// Brings all properties of one live vertex in line with the rules. With forced set, a compressed
// value is also re-encoded when its dictionary is not the one its rule now holds; without it, such
// a value stays as long as its text reaches the rule's minimum length.
void TraversalGraph::compression_normalize_vertex_forced(VertexHandle vertex, bool forced) {
  if (!is_live(vertex)) return;
  PropertyMap& map = vertex_properties_mut(vertex.index);
  if (!compression_rules_.any()) {
    bool any_compressed = false;
    for (const auto& e : map) any_compressed = any_compressed || e.value.holds_compressed_within(0);
    if (!any_compressed) return;
  }
  compression_rules_.normalize_element(ElementKind::Vertex, labels_of(vertex.index), map, forced);
}

void TraversalGraph::compression_normalize_edge_forced(EdgeHandle edge, bool forced) {
  if (!is_live(edge)) return;
  // Read as it stands first: a map that stays as it is is not taken for writing.
  const PropertyMap* held = edge_properties_at(edge.index);
  // An edge may have no property map at all. This check also covers the dereference of
  // edge_properties_mut at the end.
  if (held == nullptr) return;
  if (!compression_rules_.any()) {
    bool any_compressed = false;
    for (const auto& e : *held) any_compressed = any_compressed || e.value.holds_compressed_within(0);
    if (!any_compressed) return;
  }
  std::vector<std::string> labels;
  if (auto l = edge_label_at(edge.index)) labels.emplace_back(*l);
  compression_rules_.normalize_element(ElementKind::Edge, labels, *edge_properties_mut(edge.index), forced);
}

// Handles a single key after a write, leaving the other properties untouched. It is never forced,
// so a value that is already compressed and long enough keeps its dictionary.
void TraversalGraph::compression_normalize_vertex_key(VertexHandle vertex, std::string_view key) {
  if (!compression_rules_.any() || !is_live(vertex)) return;
  compression_rules_.normalize_key(ElementKind::Vertex, labels_of(vertex.index), vertex_properties_mut(vertex.index),
                                   key);
}

void TraversalGraph::compression_normalize_edge_key(EdgeHandle edge, std::string_view key) {
  if (!compression_rules_.any() || !is_live(edge)) return;
  PropertyMap* map = edge_properties_mut(edge.index);
  if (map == nullptr) return;
  std::vector<std::string> labels;
  if (auto l = edge_label_at(edge.index)) labels.emplace_back(*l);
  compression_rules_.normalize_key(ElementKind::Edge, labels, *map, key);
}

// The rules in force are passed in as well as replaced: from_catalog takes over the dictionary of
// each rule that did not change, so values encoded with it still match their rule.
void TraversalGraph::compression_rebuild_rules() {
  compression_rules_ = compression::CompressionRules::from_catalog(catalog_, compression_rules_);
}

// Samples the values found at the rule's path and gives the rule a new dictionary made of those
// bytes. It does not touch the stored values; the callers run compression_normalize_label
// afterwards to re-encode them.
void TraversalGraph::compression_build_dictionary(std::string_view name) {
  const Rule* rule = compression_rules_.find(name);
  if (rule == nullptr || !rule->use_dictionary) return;
  // Members by id text, in byte order, so the sample does not depend on insertion order.
  std::vector<std::pair<std::string_view, const PropertyMap*>> members;
  // The members hold views of ids and pointers to property maps inside the graph, so nothing may
  // change the graph until the sampling loop is done.
  if (rule->element == ElementKind::Vertex) {
    if (const auto* set = index_.vertex_members(rule->label)) {
      members.reserve(set->size());
      for (std::size_t i = 0; i < set->size(); ++i) {
        const VertexHandle h = (*set)[i];
        if (is_live(h)) members.emplace_back(vertex_id_at(h.index), &vertex_properties_at(h.index));
      }
    }
  } else if (const auto* set = index_.edge_members(rule->label)) {
    members.reserve(set->size());
    for (std::size_t i = 0; i < set->size(); ++i) {
      const std::uint32_t slot = (*set)[i];
      if (const PropertyMap* p = edge_properties_at(slot)) members.emplace_back(edge_id_at(slot), p);
    }
  }
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint8_t> sample;
  for (const auto& [id, props] : members) {
    // Once the sample is full, the remaining members are not looked at, so those with the lowest
    // ids decide the dictionary.
    if (sample.size() >= kSampleLimit) break;
    const ElementProperty* v = compression::value_at(*props, rule->path);
    if (v == nullptr) continue;
    auto append = [&](std::string_view text) {
      // Takes the smallest of three limits. With 65000 bytes already sampled, a text of 3000 bytes
      // adds min(3000, 1024, 536) = 536, which brings the sample to exactly 65536 and ends the
      // loop.
      const std::size_t n = std::min({text.size(), kSamplePerValue, kSampleLimit - sample.size()});
      sample.insert(sample.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    };
    if (v->is_string()) {
      append(v->str().view());
    } else if (v->is_compressed()) {
      // A value whose stored bytes cannot be read adds nothing.
      if (auto t = v->compressed_text().try_text()) append(t->view());
    }
  }
  value::DictionaryRef dictionary;
  // A sample under 16 bytes leaves the reference empty, and the assignment below then clears any
  // dictionary the rule had, so its values are compressed without one.
  if (sample.size() >= kMinDictionary) {
    sample.shrink_to_fit();
    dictionary = std::make_shared<const value::CompressionDictionary>(value::CompressionDictionary{std::move(sample)});
  }
  if (Rule* r = compression_rules_.find(name)) r->dictionary = std::move(dictionary);
}

// Normalizes every element of one label, forced, so that values encoded with a replaced dictionary
// are encoded anew. Handles are copied out of the index first, so the loop that writes properties
// does not walk the index set.
void TraversalGraph::compression_normalize_label(ElementKind kind, std::string_view label) {
  if (kind == ElementKind::Vertex) {
    std::vector<VertexHandle> handles;
    if (const auto* set = index_.vertex_members(label)) {
      handles.reserve(set->size());
      for (std::size_t i = 0; i < set->size(); ++i) handles.push_back((*set)[i]);
    }
    for (VertexHandle h : handles) compression_normalize_vertex_forced(h, true);
  } else {
    std::vector<EdgeHandle> handles;
    if (const auto* set = index_.edge_members(label)) {
      handles.reserve(set->size());
      for (std::size_t i = 0; i < set->size(); ++i) handles.push_back(edge_handle_at((*set)[i]));
    }
    for (EdgeHandle h : handles) compression_normalize_edge_forced(h, true);
  }
}

void TraversalGraph::compression_load_pass() {
  // Starting from empty rules means from_catalog finds no earlier dictionary to take over, so each
  // one is built from the values just loaded.
  compression_rules_ = compression::CompressionRules();
  compression_rebuild_rules();
  if (!compression_rules_.any()) return;
  std::vector<std::string> names;
  compression_rules_.for_each_rule([&](const Rule& r) { names.push_back(r.name); });
  // All dictionaries are built before any label is normalized. One label can have several rules,
  // and normalizing it applies them all, so a dictionary built later would leave values encoded
  // with the wrong one.
  for (const auto& n : names) compression_build_dictionary(n);
  std::vector<std::pair<ElementKind, std::string>> labels;
  compression_rules_.for_each_rule([&](const Rule& r) {
    std::pair<ElementKind, std::string> key{r.element, r.label};
    // Two rules on the same label need only one pass over its members, so each pair of kind and
    // label is kept once.
    if (std::find(labels.begin(), labels.end(), key) == labels.end()) labels.push_back(std::move(key));
  });
  for (const auto& [kind, label] : labels) compression_normalize_label(kind, label);
}

// Call this once the catalog holds the change: old is the definition as it was, and the new one is
// looked up by name. Either side may be absent, as when a rule is created or dropped. If neither
// has a readable compression body, there is nothing to do.
void TraversalGraph::compression_after_change(const std::optional<definition::Definition>& old, std::string_view name) {
  std::optional<compression::CompressionDefinition> old_body, new_body;
  if (old && old->kind == definition::DefinitionKind::Compression)
    if (auto b = old->compression_body()) old_body = std::move(*b);
  if (const definition::Definition* d = catalog_.get(definition::DefinitionKind::Compression, name))
    if (auto b = d->compression_body()) new_body = std::move(*b);
  if (!old_body && !new_body) return;
  // Cleared before the rebuild because from_catalog would otherwise carry the old dictionary over
  // to an unchanged rule.
  if (Rule* r = compression_rules_.find(name)) r->dictionary.reset();
  compression_rebuild_rules();
  if (new_body) compression_build_dictionary(name);
  // The old label comes first so that values the rule no longer covers become plain. If a rule
  // moves from label "a" to "b", both labels are passed over; if the label and element stay the
  // same, the second pass is skipped.
  if (old_body) compression_normalize_label(old_body->element, old_body->label);
  if (new_body && !(old_body && old_body->element == new_body->element && old_body->label == new_body->label))
    compression_normalize_label(new_body->element, new_body->label);
}

// Walks all members of the rule's label on each call, so the cost grows with the label. A value
// counts if it is compressed at the rule's path; strings left plain for being too short add to
// none of the totals.
std::optional<compression::CompressionStats> TraversalGraph::compression_stats(std::string_view name) const {
  const Rule* rule = compression_rules_.find(name);
  if (rule == nullptr) return std::nullopt;
  compression::CompressionStats s;
  auto count = [&](const PropertyMap& props) {
    const ElementProperty* v = compression::value_at(props, rule->path);
    if (v == nullptr || !v->is_compressed()) return;
    ++s.compressed_values;
    s.plain_bytes += v->compressed_text().length();
    s.stored_bytes += v->compressed_text().block_size();
  };
  if (rule->element == ElementKind::Vertex) {
    if (const auto* set = index_.vertex_members(rule->label))
      for (std::size_t i = 0; i < set->size(); ++i)
        if (is_live((*set)[i])) count(vertex_properties_at((*set)[i].index));
  } else if (const auto* set = index_.edge_members(rule->label)) {
    for (std::size_t i = 0; i < set->size(); ++i)
      if (const PropertyMap* p = edge_properties_at((*set)[i])) count(*p);
  }
  // Reported apart from stored_bytes, since the rule's values share one dictionary.
  s.dictionary_bytes = rule->dictionary ? rule->dictionary->bytes.size() : 0;
  return s;
}

// Builds a fresh dictionary from the present values and then re-encodes them with it. Returns
// false when there is no rule of that name.
bool TraversalGraph::recompress(std::string_view name) {
  const Rule* rule = compression_rules_.find(name);
  if (rule == nullptr) return false;
  const ElementKind kind = rule->element;
  const std::string label = rule->label;
  compression_build_dictionary(name);
  compression_normalize_label(kind, label);
  return true;
}

}  // namespace marrowvine::graph
