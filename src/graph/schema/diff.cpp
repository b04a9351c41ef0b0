// Comparing a stored schema with a proposed one, change by change, each with a
// verdict on whether data accepted before stays acceptable.
#include <algorithm>

#include <fmt/format.h>

#include "graph/schema/nested.hpp"
#include "graph/schema/operations.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::schema {

namespace diff_detail {

using value::ElementProperty;

// The verdict on a mode change compares these numbers, so it rests on SchemaMode declaring its
// values from least to most strict.
int strictness(SchemaMode m) { return static_cast<int>(m); }

bool lists(const PropertySchema& n, JsonType t) {
  return n.types && std::find(n.types->begin(), n.types->end(), t) != n.types->end();
}

// The (type, format) kinds a node admits; none when it does not restrict the kind.
std::optional<std::vector<std::pair<JsonType, bool>>> declared_kinds(const PropertySchema& n) {
  // An explicit type list takes precedence over anyOf. The flag in each pair is set only for a
  // string with a format, which makes a formatted string a different kind from a plain one.
  if (n.types) {
    std::vector<std::pair<JsonType, bool>> out;
    for (JsonType t : *n.types) out.emplace_back(t, t == JsonType::String && n.format.has_value());
    return out;
  }
  if (n.any_of) {
    std::vector<std::pair<JsonType, bool>> out;
    for (const PropertySchema& m : *n.any_of) {
      auto k = declared_kinds(m);
      // One alternative that admits any kind makes the whole anyOf unrestricted, so the kinds
      // gathered so far no longer matter.
      if (!k) return std::nullopt;
      out.insert(out.end(), k->begin(), k->end());
    }
    return out;
  }
  return std::nullopt;
}

// True when each kind the old node admitted is still admitted by the new one. An unrestricted new
// node passes at once, and an unrestricted old node can't fit into a restricted new one. Kinds
// must match as whole pairs: [string] to [string, null] widens, while plain string to string with
// a format does not.
bool widens(const PropertySchema& before, const PropertySchema& after) {
  auto nk = declared_kinds(after);
  if (!nk) return true;
  auto ok = declared_kinds(before);
  if (!ok) return false;
  for (const auto& k : *ok)
    if (std::find(nk->begin(), nk->end(), k) == nk->end()) return false;
  return true;
}

// Used where existing data may hold a value of any shape, so that only a node without these limits
// can be called compatible.
bool accepts_any(const PropertySchema& n) {
  return !n.types && !n.any_of && (!n.constraints || n.constraints->is_empty()) && n.properties.empty() &&
         n.required.empty() && !n.items;
}

// An explicit additionalProperties wins over the mode. Without it, undeclared keys are refused
// only when the node lists the object type and the mode is Closed; a node with no type list admits
// them even then.
bool admits_undeclared(const PropertySchema& n, SchemaMode mode) {
  if (n.additional_properties) return *n.additional_properties;
  return !(lists(n, JsonType::Object) && mode == SchemaMode::Closed);
}

bool requires_key(const PropertySchema& n, std::string_view k) { return n.requires_key(k); }

// Gives "$.address" for a key under the root and "$.address.city" one level further down.
std::string child_path(const std::string& p, std::string_view key) {
  return p == "$" ? fmt::format("$.{}", key) : fmt::format("{}.{}", p, key);
}

std::string number_or_dash(const std::optional<value::Number>& n) { return n ? nested::number_text(*n) : "-"; }
std::string count_or_dash(const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : "-"; }

double as_double(const value::Number& n) { return n.is_int() ? static_cast<double>(n.as_int()) : n.as_float(); }

// An integer and a float are different here even when their values match. Changing a minimum from
// 1 to 1.0 is therefore reported, though lower_bound then finds it compatible because 1.0 <= 1.0.
bool same_number(const std::optional<value::Number>& a, const std::optional<value::Number>& b) {
  if (!a || !b) return !a && !b;
  return a->is_int() == b->is_int() && (a->is_int() ? a->as_int() == b->as_int() : as_double(*a) == as_double(*b));
}

// Collects the changes in the order they are found. `label` and `element` are context that push()
// stamps on each change, so the caller must set them before it compares a label.
struct Differ {
  std::vector<SchemaChange> changes;
  std::optional<std::string> label;
  SchemaMode old_mode;
  SchemaMode new_mode;
  ChangeElement element = ChangeElement::None;

  void push(ChangeKind kind, std::optional<std::string> path, std::optional<std::string> before,
            std::optional<std::string> after, bool compatible) {
    changes.push_back(SchemaChange{kind, element, label, std::move(path), std::move(before), std::move(after), compatible});
  }

  // Serves minimums and maximums alike; `lower` says which. Dropping a bound is compatible, and
  // adding one where none stood is not. Otherwise the bound must move outwards: minimum 5 to 3
  // passes (3 <= 5), maximum 10 to 8 fails (8 >= 10 is false).
  void lower_bound(const char* name, const std::string& path, const std::optional<value::Number>& o,
                   const std::optional<value::Number>& n, bool lower) {
    if (same_number(o, n)) return;
    bool ok = !n || (o && (lower ? as_double(*n) <= as_double(*o) : as_double(*n) >= as_double(*o)));
    push(ChangeKind::ConstraintChanged, path, fmt::format("{} {}", name, number_or_dash(o)),
         fmt::format("{} {}", name, number_or_dash(n)), ok);
  }
  // The same verdict as lower_bound, for unsigned counts, which compare exactly without passing
  // through double.
  void count_bound(const char* name, const std::string& path, const std::optional<std::uint64_t>& o,
                   const std::optional<std::uint64_t>& n, bool lower) {
    if (o == n) return;
    bool ok = !n || (o && (lower ? *n <= *o : *n >= *o));
    push(ChangeKind::ConstraintChanged, path, fmt::format("{} {}", name, count_or_dash(o)),
         fmt::format("{} {}", name, count_or_dash(n)), ok);
  }

  void constraints(const std::string& path, const std::optional<Constraints>& oc, const std::optional<Constraints>& nc) {
    // A missing constraint set is compared as an empty one, so going from none to an empty set
    // reports nothing.
    const Constraints empty;
    const Constraints& o = oc ? *oc : empty;
    const Constraints& n = nc ? *nc : empty;
    if (o == n) return;
    lower_bound("minimum", path, o.minimum, n.minimum, true);
    lower_bound("exclusiveMinimum", path, o.exclusive_minimum, n.exclusive_minimum, true);
    lower_bound("maximum", path, o.maximum, n.maximum, false);
    lower_bound("exclusiveMaximum", path, o.exclusive_maximum, n.exclusive_maximum, false);
    count_bound("minLength", path, o.min_length, n.min_length, true);
    count_bound("maxLength", path, o.max_length, n.max_length, false);
    count_bound("minItems", path, o.min_items, n.min_items, true);
    count_bound("maxItems", path, o.max_items, n.max_items, false);
    // Whether one pattern covers another is not worked out: any new or altered pattern counts as
    // incompatible, and only dropping it is compatible.
    if (o.pattern != n.pattern)
      push(ChangeKind::ConstraintChanged, path, fmt::format("pattern {}", o.pattern ? o.pattern->source() : "-"),
           fmt::format("pattern {}", n.pattern ? n.pattern->source() : "-"), !n.pattern);
    if (o.enum_values != n.enum_values) {
      auto text = [](const std::optional<std::vector<ElementProperty>>& v) {
        return v ? value_preview(ElementProperty::array(*v)) : std::string("-");
      };
      bool ok = !n.enum_values;
      // With an old enum, each of its values must have a JSON-equal value in the new list: {a, b}
      // to {b, a, c} passes, {a, b} to {a} fails at b. Without an old enum, values outside the new
      // list may already be stored, so `ok` stays false.
      if (!ok && o.enum_values) {
        ok = true;
        for (const ElementProperty& e : *o.enum_values) {
          const auto pe = value::physical::lower(e);
          bool any = false;
          for (const ElementProperty& f : *n.enum_values) any = any || nested::json_equal(pe, value::physical::lower(f));
          if (!any) {
            ok = false;
            break;
          }
        }
      }
      push(ChangeKind::ConstraintChanged, path, "enum " + text(o.enum_values), "enum " + text(n.enum_values), ok);
    }
    if (o.const_value != n.const_value) {
      auto text = [](const std::optional<ElementProperty>& v) { return v ? value_preview(*v) : std::string("-"); };
      // A new const is compatible only when the old node already had a JSON-equal one.
      const bool ok = !n.const_value || (o.const_value && nested::json_equal(value::physical::lower(*o.const_value),
                                                                             value::physical::lower(*n.const_value)));
      push(ChangeKind::ConstraintChanged, path, "const " + text(o.const_value), "const " + text(n.const_value), ok);
    }
  }

  // Compares two nodes at one path and recurses into anyOf members, items and properties. The
  // steps don't exclude one another, so a node whose type changed still reports its constraints,
  // items and keys. The numbered order is the order in which the changes appear in the result.
  void node(const std::string& path, const PropertySchema& o, const PropertySchema& n) {
    if (o == n) return;
    // 1. type
    const bool same_types = o.types == n.types && o.format == n.format;
    // Assumed changed until one of two cases clears it: neither side has anyOf and types and
    // format agree, or both have anyOf lists of the same length. In the second case the members
    // are compared by position, under paths such as "$.id.anyOf[0]", so swapping two members shows
    // up as changes inside them.
    bool type_change = true;
    if (!o.any_of && !n.any_of && same_types) {
      type_change = false;
    } else if (o.any_of && n.any_of && same_types && o.any_of->size() == n.any_of->size()) {
      type_change = false;
      for (std::size_t i = 0; i < o.any_of->size(); ++i)
        node(fmt::format("{}.anyOf[{}]", path, i), (*o.any_of)[i], (*n.any_of)[i]);
    }
    if (type_change) push(ChangeKind::TypeChanged, path, o.type_name(), n.type_name(), widens(o, n));
    // 2. constraints
    constraints(path, o.constraints, n.constraints);
    // 3. annotations
    if (o.annotations != n.annotations) push(ChangeKind::AnnotationChanged, path, std::nullopt, std::nullopt, true);
    // 4. items
    const std::string items_path = path + "[*]";
    if (o.items && n.items) {
      node(items_path, *o.items, *n.items);
    } else if (o.items) {
      // Without an items node, elements of any shape are accepted, so dropping one only loosens
      // the schema. Adding one, below, is compatible only if the added node accepts anything.
      push(ChangeKind::TypeChanged, items_path, o.items->type_name(), "any", true);
    } else if (n.items) {
      push(ChangeKind::TypeChanged, items_path, "any", n.items->type_name(), accepts_any(*n.items));
    }
    // 5. properties of the new node
    for (const auto& [key, child] : n.properties) {
      const std::string p = child_path(path, key);
      if (const PropertySchema* old = o.property(key)) {
        node(p, *old, child);
      } else {
        // The old node may require a key without declaring it. Stored objects then hold that key
        // with a value of unknown shape, so the new declaration must accept anything. Otherwise
        // the addition fails only when the new node also requires the key, in which case step 7
        // reports a RequiredAdded for it too.
        const bool ok = requires_key(o, key) ? accepts_any(child) : !requires_key(n, key);
        push(ChangeKind::PropertyAdded, p, std::nullopt, child.type_name(), ok);
      }
    }
    // 6. properties the new node lacks
    for (const auto& [key, child] : o.properties)
      if (!n.property(key))
        push(ChangeKind::PropertyRemoved, child_path(path, key), child.type_name(), std::nullopt,
             admits_undeclared(n, new_mode));
    // 7. required keys
    for (const std::string& key : n.required)
      if (!requires_key(o, key)) push(ChangeKind::RequiredAdded, child_path(path, key), std::nullopt, std::nullopt, false);
    for (const std::string& key : o.required)
      if (!requires_key(n, key)) push(ChangeKind::RequiredRemoved, child_path(path, key), std::nullopt, std::nullopt, true);
    // 8. additionalProperties
    if (o.additional_properties != n.additional_properties) {
      // The change is detected on the stored option, but shown and judged by its effect under each
      // side's mode. Going from unset to true under an open mode is reported as "true" to "true"
      // and is compatible. A mode change alone adds nothing here, since the option itself is
      // equal.
      const bool before = admits_undeclared(o, old_mode);
      const bool after = admits_undeclared(n, new_mode);
      push(ChangeKind::AdditionalPropertiesChanged, path, before ? "true" : "false", after ? "true" : "false",
           !(before && !after));
    }
  }

  // Judges a label the old schema did not declare. If the old mode was Closed, the label is taken
  // to have no stored elements, so any schema will do. In other modes such elements may exist with
  // whatever keys they like, so a required key or a refusal of undeclared keys makes the addition
  // incompatible.
  bool label_added_ok(const PropertySchema& n) const {
    if (old_mode == SchemaMode::Closed) return true;
    if (!n.required.empty()) return false;
    if (n.additional_properties) return *n.additional_properties;
    return !(lists(n, JsonType::Object) && new_mode == SchemaMode::Closed);
  }

  void connections(const std::string& label_text, const std::vector<EdgeConnection>& o,
                   const std::vector<EdgeConnection>& n) {
    bool all_kept = true;
    for (const auto& c : o)
      if (std::find(n.begin(), n.end(), c) == n.end()) all_kept = false;
    // One verdict shared by all the connection changes of this label. An empty new list counts as
    // no restriction. Otherwise each old connection must survive, and an old empty list fails
    // because it allowed pairs the new list may lack. Outside Closed mode the list does not affect
    // compatibility. Adding (person, person) to {(person, software)} passes; replacing the one by
    // the other fails both changes under Closed.
    const bool ok = n.empty() || (!o.empty() && all_kept) || new_mode != SchemaMode::Closed;
    auto text = [&](const EdgeConnection& c) { return fmt::format("(:{})-[:{}]->(:{})", c.from, label_text, c.to); };
    for (const auto& c : n)
      if (std::find(o.begin(), o.end(), c) == o.end())
        push(ChangeKind::ConnectionAdded, text(c), std::nullopt, std::nullopt, ok);
    for (const auto& c : o)
      if (std::find(n.begin(), n.end(), c) == n.end())
        push(ChangeKind::ConnectionRemoved, text(c), std::nullopt, std::nullopt, ok);
  }
};

ElementProperty opt_text(const std::optional<std::string>& s) {
  return s ? ElementProperty::string(*s) : ElementProperty();
}

void put(value::PropertyMap& m, std::string_view key, ElementProperty v) { m.insert(value::SmallString(key), std::move(v)); }

}  // namespace diff_detail

std::string_view change_kind_name(ChangeKind k) {
  // Indexed by the enumerator's value, so the names must stay in the order ChangeKind declares its
  // members, and a new kind needs its name at the same position.
  static constexpr std::string_view kNames[] = {"mode_changed",      "meta_changed",       "label_added",
                                                "label_removed",     "connection_added",   "connection_removed",
                                                "property_added",    "property_removed",   "required_added",
                                                "required_removed",  "type_changed",       "constraint_changed",
                                                "additional_properties_changed", "annotation_changed"};
  return kNames[static_cast<std::size_t>(k)];
}

SchemaDiff SchemaDiff::between(const std::optional<GraphSchema>& current, const GraphSchema& proposed) {
  using namespace diff_detail;
  // With no current schema, the proposal is compared with a default-constructed one, whose mode
  // then serves as the old mode in the verdicts.
  const GraphSchema empty;
  const GraphSchema& old = current ? *current : empty;
  // Aggregate initialisation by position: reordering Differ's fields would change what these
  // values mean. The label starts unset because mode and meta changes belong to no label.
  Differ d{{}, std::nullopt, old.mode(), proposed.mode(), ChangeElement::None};
  if (old.mode() != proposed.mode())
    d.push(ChangeKind::ModeChanged, std::nullopt, std::string(display(old.mode())), std::string(display(proposed.mode())),
           strictness(proposed.mode()) <= strictness(old.mode()));
  if (old.meta() != proposed.meta()) d.push(ChangeKind::MetaChanged, std::nullopt, std::nullopt, std::nullopt, true);

  // Must be set before the first vertex push, just as Edge is set before the edge loops. For each
  // element kind the proposed labels come first, then the labels that only the old schema has.
  d.element = ChangeElement::Vertex;
  for (const auto& [label, vs] : proposed.vertices()) {
    d.label = label;
    if (const VertexSchema* o = old.vertex(label)) d.node("$", o->schema, vs.schema);
    else d.push(ChangeKind::LabelAdded, std::nullopt, std::nullopt, std::nullopt, d.label_added_ok(vs.schema));
  }
  for (const auto& [label, vs] : old.vertices()) {
    if (proposed.vertex(label)) continue;
    d.label = label;
    d.push(ChangeKind::LabelRemoved, std::nullopt, std::nullopt, std::nullopt, false);
  }
  d.element = ChangeElement::Edge;
  for (const auto& [label, es] : proposed.edges()) {
    d.label = label;
    if (const EdgeSchema* o = old.edge(label)) {
      // Connections are an edge's own addition to the comparison; the property schema then goes
      // through the same node() walk as a vertex's, from the root path "$".
      d.connections(label, o->connections, es.connections);
      d.node("$", o->schema, es.schema);
    } else {
      d.push(ChangeKind::LabelAdded, std::nullopt, std::nullopt, std::nullopt, d.label_added_ok(es.schema));
    }
  }
  for (const auto& [label, es] : old.edges()) {
    if (proposed.edge(label)) continue;
    d.label = label;
    d.push(ChangeKind::LabelRemoved, std::nullopt, std::nullopt, std::nullopt, false);
  }
  // Overrides the verdicts reached above, including label removals and the mode change itself:
  // under mode None nothing counts as incompatible. It has to run last, once all the changes are
  // in.
  if (proposed.mode() == SchemaMode::None)
    for (auto& c : d.changes) c.compatible = true;
  return SchemaDiff{std::move(d.changes)};
}

// Each change becomes a map with the same seven keys. Absent parts are written as null instead of
// being left out, so a reader can rely on the keys being there.
value::ElementProperty SchemaDiff::changes_value() const {
  using namespace diff_detail;
  value::PropertyArray out;
  for (const SchemaChange& c : changes) {
    value::PropertyMap m;
    put(m, "kind", ElementProperty::string(change_kind_name(c.kind)));
    put(m, "element", c.element == ChangeElement::None ? ElementProperty()
                      : ElementProperty::string(c.element == ChangeElement::Vertex ? "vertex" : "edge"));
    put(m, "label", opt_text(c.label));
    put(m, "path", opt_text(c.path));
    put(m, "before", opt_text(c.before));
    put(m, "after", opt_text(c.after));
    put(m, "compatible", ElementProperty::boolean(c.compatible));
    out.push_back(ElementProperty::property_map(std::move(m)));
  }
  return ElementProperty::array(std::move(out));
}

value::ElementProperty SchemaDiff::to_value() const {
  value::PropertyMap m;
  diff_detail::put(m, "changes", changes_value());
  diff_detail::put(m, "compatible", value::ElementProperty::boolean(compatible()));
  return value::ElementProperty::property_map(std::move(m));
}

// Sets the result of validating stored data beside the schema comparison. "compatible" comes from
// the diff alone, so it can be true while violations are listed.
value::ElementProperty SchemaValidation::to_value() const {
  value::PropertyMap m;
  diff_detail::put(m, "violations", report.to_value());
  diff_detail::put(m, "diff", diff.changes_value());
  diff_detail::put(m, "compatible", value::ElementProperty::boolean(diff.compatible()));
  return value::ElementProperty::property_map(std::move(m));
}

}  // namespace marrowvine::graph::schema
