// Scanning stored elements against a schema into a bounded, grouped report.
#include <algorithm>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "base/utf8.hpp"
#include "graph/schema/nested.hpp"
#include "graph/schema/operations.hpp"
#include "value/json_path/json_path.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::schema {

namespace scan_detail {

using value::ElementProperty;
using Err = error::SchemaError;

// Upper bound on the distinct keys held in memory. Violations of keys already held go on being
// counted after it is reached.
constexpr std::size_t kMaxGroups = 1000;
constexpr std::size_t kMaxSamples = 5;
constexpr std::size_t kMaxIdChars = 40;
// Applies to the error message that record_error uses as the field of an Other group. Since that
// field is part of the key, messages that agree in their first 80 characters share a group.
constexpr std::size_t kMaxOtherChars = 80;
// Limits only the text of display; to_value writes all the groups.
constexpr std::size_t kShownGroups = 20;

using Key = std::tuple<ViolationKind, std::string, std::string, std::optional<std::string>>;

// What is gathered for one key. The example and the detail come from the violation that opened the
// group and are not replaced by later ones, and the sample ids are the first ones met.
struct Accumulator {
  std::optional<std::string> example_field;
  std::optional<std::string> detail;
  std::uint64_t count = 0;
  std::vector<std::string> sample_ids;
  // The value of elements_checked when the group was last counted, which lets record count an
  // element once per group.
  std::uint64_t last_element = 0;
};

// Keeps at most n characters, counted as decoded code points rather than bytes, so a multi-byte
// character is not split. The ellipsis comes on top of n: with n = 40, an id of 40 characters is
// returned unchanged and one of 41 becomes 40 characters plus the ellipsis.
std::string cut_chars(std::string_view s, std::size_t n, bool ellipsis) {
  std::size_t at = 0;
  std::size_t chars = 0;
  while (at < s.size() && chars < n) {
    at += base::utf8::decode(s, at).size;
    ++chars;
  }
  if (at >= s.size()) return std::string(s);
  std::string out(s.substr(0, at));
  if (ellipsis) out += "\u2026";
  return out;
}

std::string digits(std::uint64_t n) {
  std::string raw = std::to_string(n);
  std::string out;
  const std::size_t len = raw.size();
  for (std::size_t i = 0; i < len; ++i) {
    // A comma goes before a digit when the number of digits left, this one included, is a multiple
    // of three. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567. The
    // test on i keeps 123456 from starting with a comma.
    if (i && (len - i) % 3 == 0) out += ',';
    out += raw[i];
  }
  return out;
}

// Display passes the element word of a group as the noun, hence the irregular plural for vertex.
// Zero takes the plural: 0 elements.
std::string counted(std::uint64_t n, std::string_view noun) {
  if (n == 1) return fmt::format("1 {}", noun);
  if (noun == "vertex") return fmt::format("{} vertices", digits(n));
  return fmt::format("{} {}s", digits(n), noun);
}

// Labels are joined in the order given, so the same labels in another order give another text and,
// in an InvalidTopology field, another group.
std::string endpoint(const Labels& labels) {
  if (labels.empty()) return "()";
  return fmt::format("(:{})", fmt::join(labels, ":"));
}

// A debug string literal: quotes, with \", \', \\ and the usual control escapes.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < s.size()) {
    const auto d = base::utf8::decode(s, at);
    const char32_t c = d.code;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else out.append(s.substr(at, d.size));
    }
    at += d.size;
  }
  out += '"';
  return out;
}

}  // namespace scan_detail

// The running totals of one scan. scan_vertex and scan_edge advance elements_checked first and
// then report through record, directly or by way of scan_properties and record_error; finish turns
// the groups into the report. total_violations equals the sum of the group counts plus
// omitted_violations, so every path that raises one of these must raise the total as well.
struct SchemaViolationScanner::State {
  absl::flat_hash_map<scan_detail::Key, scan_detail::Accumulator> groups;
  std::uint64_t omitted_violations = 0;
  std::uint64_t total_violations = 0;
  std::uint64_t violating_elements = 0;
  std::uint64_t elements_checked = 0;

  // Files one violation under kind, element, label and field. A group counts elements, not
  // occurrences: ten bad items of one array that reduce to the same key add one to the count.
  void record(ViolationKind kind, std::string_view element, std::string_view id, std::string label,
              std::optional<std::string> field, std::optional<std::string> detail) {
    std::optional<std::string> example;
    // The search for a bracket is a cheap filter before the parse. A bracket may also belong to a
    // quoted name, so only a parsed path with a real index segment is rewritten. The rewritten
    // path goes into the key, and the concrete one is kept as the example.
    if (field && field->starts_with("$") && field->find('[') != std::string::npos) {
      auto segs = value::json_path::parse_json_path(*field);
      if (segs && std::any_of(segs->begin(), segs->end(), [](const auto& s) { return s.is_index(); })) {
        std::string general;
        value::json_path::write_segments(general, *segs, true);
        example = std::move(field);
        field = std::move(general);
      }
    }
    scan_detail::Key key{kind, std::string(element), std::move(label), std::move(field)};
    auto it = groups.find(key);
    if (it == groups.end()) {
      // With 1000 groups held, a violation with a new key raises only the two totals and leaves no
      // group. The total must still rise here, because the scan functions compare it to decide
      // whether the element is violating.
      if (groups.size() > scan_detail::kMaxGroups - 1) {
        ++omitted_violations;
        ++total_violations;
        return;
      }
      // The count starts at 0 because the shared code below adds the first one. last_element
      // already equals the current element here, so the repeat test must stay in the else branch;
      // run on a new group, it would return before counting it.
      it = groups.emplace(std::move(key), scan_detail::Accumulator{std::move(example), std::move(detail), 0, {},
                                                                    elements_checked})
               .first;
    } else if (it->second.last_element == elements_checked) {
      return;
    }
    scan_detail::Accumulator& acc = it->second;
    ++total_violations;
    acc.last_element = elements_checked;
    ++acc.count;
    if (acc.sample_ids.size() < scan_detail::kMaxSamples)
      acc.sample_ids.push_back(scan_detail::cut_chars(id, scan_detail::kMaxIdChars, true));
  }

  void record_error(std::string_view element, std::string_view id, const error::SchemaError& e) {
    using Err = error::SchemaError;
    if (const auto* u = e.as<Err::UndeclaredProperty>()) {
      record(ViolationKind::UndeclaredProperty, element, id, u->label, u->property_name, std::nullopt);
    } else if (const auto* m = e.as<Err::MissingRequiredProperty>()) {
      record(ViolationKind::MissingRequired, element, id, m->label, m->property_name, std::nullopt);
    } else if (const auto* t = e.as<Err::TypeMismatch>()) {
      // The detail is not part of the key. Values of different wrong types at one property
      // therefore share a group, which shows the types found first.
      record(ViolationKind::TypeMismatch, element, id, t->label, t->property_name,
             fmt::format("declared {}, found {}", t->expected_type, t->actual_type));
    } else if (const auto* c = e.as<Err::ConstraintViolation>()) {
      record(ViolationKind::ConstraintViolation, element, id, c->label, c->property_name,
             fmt::format("{}, found {}", c->constraint_rule, c->actual_value));
    } else {
      record(ViolationKind::Other, element, id, std::string(),
             scan_detail::cut_chars(e.message(), scan_detail::kMaxOtherChars, false), std::nullopt);
    }
  }

  // Checks the properties of one element against the roots of its declared labels. The list must
  // not be empty, since the undeclared case below takes its first entry.
  void scan_properties(const GraphSchema& schema, std::string_view element, std::string_view id,
                       const std::vector<std::pair<const std::string*, const PropertySchema*>>& declared,
                       const value::PropertyMap& properties) {
    const bool open = schema.mode() != SchemaMode::Closed;
    for (const auto& entry : properties) {
      std::vector<error::SchemaError> errors;
      bool any = false;
      for (const auto& [label, root] : declared) {
        // A property declared by several labels is walked once for each of them. The label is part
        // of the key, so the same bad value can open one group per label.
        const PropertySchema* node = root->property(entry.key.view());
        if (!node) continue;
        any = true;
        WalkContext ctx{element, *label, open, true};
        PathSegments path{value::json_path::JsonPathSegment::make_name(entry.key.view())};
        WalkSink sink{false, {}};
        nested::walk(ctx, path, *node, entry.value, sink);
        for (auto& e : sink.errors) errors.push_back(std::move(e));
      }
      if (!any) {
        bool admitted = false;
        for (const auto& [label, root] : declared) {
          bool admits;
          // An explicit additionalProperties decides first, then open mode admits. In closed mode
          // without the flag, a root refuses the key only if its type list names object; a root
          // with no type list admits it.
          if (root->additional_properties) admits = *root->additional_properties;
          else if (open) admits = true;
          else
            admits = !(root->types && !root->types->empty() &&
                       std::find(root->types->begin(), root->types->end(), JsonType::Object) != root->types->end());
          // One admitting label is enough. If the first label refuses extra keys and the second
          // allows them, the property passes; if none allows it, the error names the first
          // declared label.
          admitted = admitted || admits;
        }
        if (!admitted)
          errors.emplace_back(error::SchemaError::UndeclaredProperty{element, *declared.front().first, std::string(entry.key.view())});
      }
      for (const auto& e : errors) record_error(element, id, e);
    }
    // The loop above sees only properties that are present, so absent required keys need this
    // separate pass over each root.
    for (const auto& [label, root] : declared)
      for (const std::string& key : root->required)
        if (!properties.contains(key)) record(ViolationKind::MissingRequired, element, id, *label, key, std::nullopt);
  }
};

// Only the address of the schema is kept, so the schema must outlive the scanner, finish included.
SchemaViolationScanner::SchemaViolationScanner(const GraphSchema& schema)
    : schema_(&schema), state_(std::make_unique<State>()) {}
SchemaViolationScanner::~SchemaViolationScanner() = default;

void SchemaViolationScanner::scan_vertex(std::string_view id, const Labels& labels,
                                         const value::PropertyMap& properties) {
  State& st = *state_;
  // Must precede any record call, as record uses this number to tell elements apart. In mode none
  // the element is still counted as checked, but nothing else is done.
  ++st.elements_checked;
  if (schema_->mode() == SchemaMode::None) return;
  const std::uint64_t before = st.total_violations;
  const bool closed = schema_->mode() == SchemaMode::Closed;
  if (labels.empty() && closed)
    st.record(ViolationKind::UnknownLabel, "vertex", id, "<unlabeled>", std::nullopt, std::nullopt);
  std::vector<std::pair<const std::string*, const PropertySchema*>> declared;
  for (const std::string& l : labels) {
    if (const VertexSchema* vs = schema_->vertex(l)) declared.emplace_back(&l, &vs->schema);
    else if (closed) st.record(ViolationKind::UnknownLabel, "vertex", id, l, std::nullopt, std::nullopt);
  }
  // Without a declared label there is no root to check against, so the properties are passed over.
  if (!declared.empty()) st.scan_properties(*schema_, "vertex", id, declared, properties);
  // Comparing totals counts the element once, however many violations it had.
  if (st.total_violations != before) ++st.violating_elements;
}

void SchemaViolationScanner::scan_edge(std::string_view id, const std::string* label, const Labels& from,
                                       const Labels& to, const value::PropertyMap& properties) {
  State& st = *state_;
  ++st.elements_checked;
  if (schema_->mode() == SchemaMode::None) return;
  const std::uint64_t before = st.total_violations;
  const bool closed = schema_->mode() == SchemaMode::Closed;
  // A null label and an empty one are both treated as unlabeled.
  if (label && !label->empty()) {
    if (const EdgeSchema* es = schema_->edge(*label)) {
      // The field holds the whole connection, such as (:Person)-[:KNOWS]->(:City), so each
      // distinct pair of endpoint label lists forms its own group. It does not start with a dollar
      // sign, so record does not take it for a path.
      if (!SchemaValidator::check_topology(*schema_, label, from, to))
        st.record(ViolationKind::InvalidTopology, "edge", id, *label,
                  fmt::format("{}-[:{}]->{}", scan_detail::endpoint(from), *label, scan_detail::endpoint(to)),
                  std::nullopt);
      st.scan_properties(*schema_, "edge", id, {{label, &es->schema}}, properties);
    } else if (closed) {
      st.record(ViolationKind::UnknownLabel, "edge", id, *label, std::nullopt, std::nullopt);
    }
  } else if (closed) {
    st.record(ViolationKind::UnknownLabel, "edge", id, "<unlabeled>", std::nullopt, std::nullopt);
  }
  if (st.total_violations != before) ++st.violating_elements;
}

SchemaViolationReport SchemaViolationScanner::finish() && {
  SchemaViolationReport r;
  r.mode = schema_->mode();
  State& st = *state_;
  for (auto& [key, acc] : st.groups) {
    ViolationGroup g;
    g.kind = std::get<0>(key);
    g.element = std::get<1>(key);
    g.label = std::get<2>(key);
    g.field = std::get<3>(key);
    g.example_field = std::move(acc.example_field);
    g.detail = std::move(acc.detail);
    g.count = acc.count;
    // Must be computed before the sample ids are moved out on the next line. A count of 12 with 5
    // samples gives 7.
    g.omitted_ids = acc.count - acc.sample_ids.size();
    g.sample_ids = std::move(acc.sample_ids);
    r.groups.push_back(std::move(g));
  }
  // The hash map has no fixed order, so the sort is what makes the report repeatable. Largest
  // groups come first, which puts them within the part display lists; ties fall back to the key,
  // which is unique.
  std::sort(r.groups.begin(), r.groups.end(), [](const ViolationGroup& a, const ViolationGroup& b) {
    if (a.count != b.count) return a.count > b.count;
    return std::tie(a.kind, a.element, a.label, a.field) < std::tie(b.kind, b.element, b.label, b.field);
  });
  r.omitted_violations = st.omitted_violations;
  r.total_violations = st.total_violations;
  r.violating_elements = st.violating_elements;
  r.elements_checked = st.elements_checked;
  return r;
}

std::string_view violation_kind_name(ViolationKind k) {
  static constexpr std::string_view kNames[] = {"unknown_label",       "missing_required",     "type_mismatch",
                                                "constraint_violation", "undeclared_property", "invalid_topology",
                                                "other"};
  // The enumerator's value is the index, so the names must stay in the order of the enum, and a
  // new kind needs a name here.
  return kNames[static_cast<std::size_t>(k)];
}

// One entry per group in report order, so a label with several groups appears several times.
std::vector<std::string> SchemaViolationReport::group_labels() const {
  std::vector<std::string> labels;
  labels.reserve(groups.size());
  for (const ViolationGroup& g : groups) labels.push_back(g.label);
  return labels;
}

std::string SchemaViolationReport::display() const {
  using scan_detail::counted;
  using scan_detail::digits;
  const char* mode_name = mode == SchemaMode::None ? "None" : mode == SchemaMode::Open ? "Open" : "Closed";
  std::string out = fmt::format(
      "Cannot apply the {} schema: the existing data violates it ({} on {} of {} checked)", mode_name,
      groups.size() == 1 ? std::string("1 kind of violation") : fmt::format("{} kinds of violations", digits(groups.size())),
      counted(violating_elements, "element"), digits(elements_checked));
  for (std::size_t i = 0; i < groups.size() && i < scan_detail::kShownGroups; ++i) {
    const ViolationGroup& g = groups[i];
    std::string where;
    // A plain key is joined with a dot, as in Person.age, while a path follows a space, as in
    // Person $.address.zip.
    if (!g.field) where = g.label;
    else if (!g.field->empty() && g.field->starts_with("$")) where = fmt::format("{} {}", g.label, *g.field);
    else where = fmt::format("{}.{}", g.label, *g.field);
    const std::string n = counted(g.count, g.element);
    const std::string detail = g.detail ? fmt::format(" ({})", *g.detail) : std::string();
    const std::string example = g.example_field ? fmt::format(" (first at {})", *g.example_field) : std::string();
    std::string message;
    switch (g.kind) {
      case ViolationKind::UnknownLabel:
        // This text must match the label that scan_vertex and scan_edge record for an element
        // without one.
        message = g.label == "<unlabeled>"
                      ? fmt::format("{} without a label (Closed admits only declared labels)", n)
                      : fmt::format("{} label {} is not declared (Closed): {}", g.element, g.label, n);
        break;
      case ViolationKind::MissingRequired:
        message = fmt::format("{} is declared mandatory but is missing on {}{}", where, n, example);
        break;
      case ViolationKind::TypeMismatch:
        message = fmt::format("{} has the wrong type on {}{}{}", where, n, example, detail);
        break;
      case ViolationKind::ConstraintViolation:
        message = fmt::format("{} violates a constraint on {}{}{}", where, n, example, detail);
        break;
      case ViolationKind::UndeclaredProperty:
        message = fmt::format("{} is not declared (Closed) on {}{}", where, n, example);
        break;
      case ViolationKind::InvalidTopology:
        message = fmt::format("edge {} {} is not a declared connection (Closed): {}", g.label, g.field.value_or(""), n);
        break;
      case ViolationKind::Other:
        message = fmt::format("{}: {}{} on {}{}", where, g.field.value_or("violation"), detail, n, example);
        break;
    }
    out += fmt::format("\n  {}) {}", i + 1, message);
    if (!g.sample_ids.empty()) {
      out += " [ids: ";
      for (std::size_t j = 0; j < g.sample_ids.size(); ++j) {
        if (j) out += ", ";
        out += scan_detail::debug_quoted(g.sample_ids[j]);
      }
      if (g.omitted_ids) out += fmt::format(" and {} more", digits(g.omitted_ids));
      out += "]";
    }
  }
  // With 23 groups, 20 are listed and this line reports 3 more. The next one covers violations
  // that never got a group.
  if (groups.size() > scan_detail::kShownGroups)
    out += fmt::format("\n  and {} more kinds of violations", digits(groups.size() - scan_detail::kShownGroups));
  if (omitted_violations)
    out += fmt::format("\n  and {} more violations of further kinds that were counted but not listed",
                       digits(omitted_violations));
  return out;
}

value::ElementProperty SchemaViolationReport::to_value() const {
  using value::ElementProperty;
  auto num = [](std::uint64_t n) {
    // Counters are unsigned 64-bit but the value holds a signed integer, so larger counts are
    // clamped to INT64_MAX instead of turning negative.
    return ElementProperty::integer(static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX)));
  };
  // An absent text becomes a default-constructed value, so the key is written for every group.
  auto opt = [](const std::optional<std::string>& s) { return s ? ElementProperty::string(*s) : ElementProperty(); };
  auto put = [](value::PropertyMap& m, std::string_view k, ElementProperty v) {
    m.insert(value::SmallString(k), std::move(v));
  };
  value::PropertyMap m;
  put(m, "mode", ElementProperty::string(schema::display(mode)));
  put(m, "elements_checked", num(elements_checked));
  put(m, "violating_elements", num(violating_elements));
  put(m, "total_violations", num(total_violations));
  put(m, "omitted_violations", num(omitted_violations));
  value::PropertyArray gs;
  for (const ViolationGroup& g : groups) {
    value::PropertyMap gm;
    put(gm, "kind", ElementProperty::string(violation_kind_name(g.kind)));
    put(gm, "element", ElementProperty::string(g.element));
    put(gm, "label", ElementProperty::string(g.label));
    put(gm, "field", opt(g.field));
    put(gm, "example_field", opt(g.example_field));
    put(gm, "detail", opt(g.detail));
    put(gm, "count", num(g.count));
    value::PropertyArray ids;
    for (const auto& id : g.sample_ids) ids.push_back(ElementProperty::string(id));
    put(gm, "sample_ids", ElementProperty::array(std::move(ids)));
    put(gm, "omitted_ids", num(g.omitted_ids));
    gs.push_back(ElementProperty::property_map(std::move(gm)));
  }
  put(m, "groups", ElementProperty::array(std::move(gs)));
  return ElementProperty::property_map(std::move(m));
}

}  // namespace marrowvine::graph::schema
