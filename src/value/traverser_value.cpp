/*
 * Copies, ends, compares, hashes and prints TraverserValue trees, and builds them from property
 * values. Nearly all of it is a switch over the kind, which is the index of the variant v_, with
 * recursion into nested values. Equality and hashing belong together, because StreamMap finds its
 * keys by hash and then by eq: values that compare equal must hash alike, also across kinds. Walks
 * through nested values hold a depth::WalkGuard, and ending nested values goes through
 * depth::DeferredDestruction. Debug text is written through one DebugOut, passed down so that all
 * levels share its indentation.
 */
#include "value/traverser_value.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "value/depth.hpp"
#include "value/value_type.hpp"

namespace marrowvine::value {

namespace {

// The structured debug notation, compact (`Name(a, b)`, `Name { f: x }`, `[a]`, `{k: v}`) or
// pretty: every item of a group on its own line, indented four spaces per level, followed by ",".
class DebugOut {
 public:
  enum class Group : std::uint8_t { Tuple, Struct, List, Map };

  DebugOut(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}
  std::string& text() { return out_; }

  // Every open needs a matching close, since the stack of open groups gives the indentation. An
  // empty name leaves a bare bracket, which is how lists and maps inside a field are written.
  void open(std::string_view name, Group g) {
    out_.append(name);
    switch (g) {
      case Group::Tuple: out_.push_back('('); break;
      // The pretty form leaves out the trailing space because the first item starts with a line
      // break.
      case Group::Struct: out_.append(pretty_ ? " {" : " { "); break;
      case Group::List: out_.push_back('['); break;
      case Group::Map: out_.push_back('{'); break;
    }
    open_.push_back(Open{g, false});
  }
  // Starts the next item of the innermost group.
  void item() {
    Open& o = open_.back();
    if (pretty_) {
      out_.append(o.any ? ",\n" : "\n");
      // The group itself is already on the stack, so items of the outermost group are indented by
      // 4 spaces and those one level deeper by 8.
      out_.append(4 * open_.size(), ' ');
    } else if (o.any) {
      out_.append(", ");
    }
    o.any = true;
  }
  void field(std::string_view name) {
    item();
    out_.append(name);
    out_.append(": ");
  }
  void close() {
    const Open o = open_.back();
    // Popping comes before the indentation is computed, so the closing bracket lines up with the
    // parent's items: items at 8 spaces, bracket at 4.
    open_.pop_back();
    // A group without items stays on one line, as in "[]", even in the pretty form.
    if (pretty_ && o.any) {
      out_.append(",\n");
      out_.append(4 * open_.size(), ' ');
    }
    switch (o.group) {
      case Group::Tuple: out_.push_back(')'); break;
      case Group::Struct: out_.append(pretty_ ? "}" : " }"); break;
      case Group::List: out_.push_back(']'); break;
      case Group::Map: out_.push_back('}'); break;
    }
  }

 private:
  struct Open {
    Group group;
    // Set by the first item; it decides on the separator before the next one and on the line break
    // before the closing bracket.
    bool any;
  };
  std::string& out_;
  bool pretty_;
  std::vector<Open> open_;
};

void write_quoted_list(DebugOut& d, const std::vector<SmallString>& items) {
  d.open("", DebugOut::Group::List);
  for (const auto& item : items) {
    d.item();
    write_escaped_key(d.text(), item.view());
  }
  d.close();
}

// The handle is read only when present is true, which gives text like Some(v[3#1]); otherwise the
// result is None.
template <class Handle>
void write_optional_handle(DebugOut& d, const Handle& h, bool present) {
  if (!present) {
    d.text().append("None");
    return;
  }
  d.open("Some", DebugOut::Group::Tuple);
  d.item();
  write_handle(d.text(), h);
  d.close();
}

// Declared ahead because write_path and write_value call each other: a path holds values, and a
// value can be a path.
void write_value(DebugOut& d, const TraverserValue& v);

void write_path(DebugOut& d, const TraverserPath& path) {
  d.open("TraverserPath", DebugOut::Group::Struct);
  d.field("steps");
  d.open("", DebugOut::Group::List);
  for (const auto& step : path.steps) {
    d.item();
    d.open("TraverserPathStep", DebugOut::Group::Struct);
    d.field("value");
    write_value(d, step.value());
    d.field("label");
    if (step.label) {
      d.open("Some", DebugOut::Group::Tuple);
      d.item();
      write_quoted_list(d, *step.label);
      d.close();
    } else {
      d.text().append("None");
    }
    d.close();
  }
  d.close();
  d.close();
}

bool labels_equal(const std::optional<std::vector<SmallString>>& a, const std::optional<std::vector<SmallString>>& b) {
  // A missing label list is not the same as an empty one; the path case of hash() keeps the same
  // distinction.
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return *a == *b;
}

}  // namespace

void TraverserPath::write_debug(std::string& out) const {
  DebugOut d(out, false);
  write_path(d, *this);
}

// Index 3 with generation 1 is written v[3#1].
void write_handle(std::string& out, VertexHandle h) { fmt::format_to(std::back_inserter(out), "v[{}#{}]", h.index, h.generation); }
void write_handle(std::string& out, EdgeHandle h) { fmt::format_to(std::back_inserter(out), "e[{}#{}]", h.index, h.generation); }

// ---- copying ----

namespace {

// The map is owned through a unique pointer, so a copy needs a map of its own.
tv::Object copy_object(const tv::Object& o) { return tv::Object{std::make_unique<StreamMap>(*o.map)}; }

// The kinds that hold no other traverser values: copied straight into place (the
// most common copies, an element or a property pushed on a path).
constexpr bool plain_kind(TvKind k) {
  // Keep this list in step with plain_copy: a kind that is true here but has no case there would
  // be copied as an empty Computed, because the copy constructor returns early for it.
  switch (k) {
    case TvKind::Computed:
    case TvKind::VertexProperty:
    case TvKind::Vertex:
    case TvKind::Edge:
    case TvKind::EdgeProperty: return true;
    default: return false;
  }
}

// A plain kind's copy; a null for the others, which the copy constructor fills.
TraverserValue::Variant plain_copy(const TraverserValue::Variant& v) {
  using V = TraverserValue::Variant;
  switch (static_cast<TvKind>(v.index())) {
    case TvKind::Computed: return V(std::in_place_type<tv::Computed>, std::get<tv::Computed>(v));
    case TvKind::VertexProperty: return V(std::in_place_type<tv::VertexProperty>, std::get<tv::VertexProperty>(v));
    case TvKind::Vertex: return V(std::in_place_type<tv::Vertex>, std::get<tv::Vertex>(v));
    case TvKind::Edge: return V(std::in_place_type<tv::Edge>, std::get<tv::Edge>(v));
    case TvKind::EdgeProperty: return V(std::in_place_type<tv::EdgeProperty>, std::get<tv::EdgeProperty>(v));
    default: return V(std::in_place_type<tv::Computed>);
  }
}

}  // namespace

// Copying takes two stages. v_ first becomes a complete variant, either the finished copy of a
// plain kind or a placeholder, and the switch then assigns the real content over the placeholder.
TraverserValue::TraverserValue(const TraverserValue& other) : v_(plain_copy(other.v_)) {
  if (plain_kind(other.kind())) return;
  std::optional<depth::WalkGuard> guard;
  // The guard lives until the constructor returns, so the copies of nested values made in the
  // switch run under it.
  if (other.nests_values()) guard.emplace();
  switch (other.kind()) {
    case TvKind::Computed:
    case TvKind::VertexProperty:
    case TvKind::Vertex:
    case TvKind::Edge:
    case TvKind::EdgeProperty: break;
    case TvKind::PathProperty: {
      const auto& p = *std::get<tv::PathProperty>(other.v_).payload;
      v_ = tv::PathProperty{std::make_unique<tv::PathPropertyPayload>(tv::PathPropertyPayload{p.key, p.value})};
      break;
    }
    case TvKind::Path: v_ = std::get<tv::Path>(other.v_); break;
    case TvKind::Record: {
      const auto& r = std::get<tv::Record>(other.v_);
      std::vector<TraverserValue> values;
      values.reserve(r.values.size());
      for (const auto& x : r.values) values.push_back(x);
      // The key list is shared with the source, as it is immutable; only the values are copied one
      // by one.
      v_ = tv::Record{r.keys, std::move(values)};
      break;
    }
    case TvKind::Object: v_ = copy_object(std::get<tv::Object>(other.v_)); break;
    case TvKind::Entry: {
      const auto& e = *std::get<tv::Entry>(other.v_).pair;
      v_ = tv::Entry{std::make_unique<tv::EntryPayload>(tv::EntryPayload{e.key, e.value})};
      break;
    }
    case TvKind::Array: {
      const auto& a = std::get<tv::Array>(other.v_).items;
      std::vector<TraverserValue> items;
      items.reserve(a.size());
      for (const auto& x : a) items.push_back(x);
      v_ = tv::Array{std::move(items)};
      break;
    }
    case TvKind::Schema: v_ = tv::Schema{std::get<tv::Schema>(other.v_).schema->clone()}; break;
    // The copy refers to the same graph, and since equality and hashing go by the graph pointer,
    // it equals its source.
    case TvKind::Graph: v_ = std::get<tv::Graph>(other.v_); break;
  }
}

TraverserValue& TraverserValue::operator=(const TraverserValue& other) {
  // The full copy is made before the old content is given up, so assigning a value from one of its
  // own items works: the item is read while its container still exists. If copying throws, this
  // value is unchanged.
  if (this != &other) *this = TraverserValue(other);
  return *this;
}

namespace {

// A path, record or list whose items nest no further values: ended with no deferral, since its
// items' own ends never recurse.
bool holds_only_flat_items(const TraverserValue::Variant& v) {
  const auto flat = [](const TraverserValue& x) { return !x.nests_values(); };
  switch (static_cast<TvKind>(v.index())) {
    case TvKind::Path: {
      const auto& steps = std::get<tv::Path>(v).path.steps;
      return std::all_of(steps.begin(), steps.end(), [&](const TraverserPathStep& s) { return flat(s.held); });
    }
    case TvKind::Record: {
      const auto& values = std::get<tv::Record>(v).values;
      return std::all_of(values.begin(), values.end(), flat);
    }
    case TvKind::Array: {
      const auto& items = std::get<tv::Array>(v).items;
      return std::all_of(items.begin(), items.end(), flat);
    }
    // Objects and entries are not examined, so they take the deferral path in end() even when
    // their contents are flat.
    default: return false;
  }
}

}  // namespace

// Constructs into v_ as raw storage without ending anything first, so no live variant may be there
// when this is called. The source keeps a moved-from variant that still has to be ended.
void TraverserValue::move_other(TraverserValue& other) noexcept { ::new (static_cast<void*>(&v_)) Variant(std::move(other.v_)); }

void TraverserValue::end() noexcept {
  switch (kind()) {
    case TvKind::Path:
    case TvKind::Record:
    case TvKind::Object:
    case TvKind::Entry:
    case TvKind::Array: {
      // Checked first because flat containers are common enough to scan: a list of vertices skips
      // the deferral altogether.
      if (holds_only_flat_items(v_)) break;
      using Deferred = depth::DeferredDestruction<TraverserValue>;
      if (!Deferred::defer(*this)) {  // else what stays behind is an empty shell
        // The scope has to be open before v_ is reset. The assignment ends the nested values right
        // here, and their own end() calls then run while the scope is active.
        Deferred::Scope scope;
        v_ = tv::Computed{};
      }
      break;
    }
    default: break;
  }
  // Each path above breaks instead of returning, so the variant's destructor runs exactly once per
  // call. Afterwards v_ is raw storage again.
  v_.~Variant();
}

TraverserValue TraverserValue::path_property(SmallString key, ElementProperty value) {
  return tv::PathProperty{std::make_unique<tv::PathPropertyPayload>(tv::PathPropertyPayload{std::move(key), std::move(value)})};
}

TraverserValue TraverserValue::object(StreamMap map) { return tv::Object{std::make_unique<StreamMap>(std::move(map))}; }

TraverserValue TraverserValue::entry(TraverserValue key, TraverserValue value) {
  return tv::Entry{std::make_unique<tv::EntryPayload>(tv::EntryPayload{std::move(key), std::move(value)})};
}

// This accessor and the three after it throw std::bad_variant_access when the value is of another
// kind, so check kind() first.
const TraverserValue& TraverserValue::entry_key() const { return std::get<tv::Entry>(v_).pair->key; }
const TraverserValue& TraverserValue::entry_value() const { return std::get<tv::Entry>(v_).pair->value; }
const StreamMap& TraverserValue::object_map() const { return *std::get<tv::Object>(v_).map; }
StreamMap& TraverserValue::object_map_mut() { return *std::get<tv::Object>(v_).map; }

std::vector<TraverserValue> TraverserValue::to_vec(const TraverserValue* items, std::size_t count) {
  std::vector<TraverserValue> out;
  out.reserve(count);
  // With a count of 0 nothing is read, so items may then be null.
  for (std::size_t i = 0; i < count; ++i) out.push_back(items[i]);
  return out;
}

// ---- equality ----

namespace {

bool record_eq(const tv::Record& a, const tv::Record& b) {
  if (a.values.size() != b.values.size()) return false;
  const auto& ka = *a.keys;
  const auto& kb = *b.keys;
  // Records with one shared key list pass on the pointer test alone; otherwise the lists are
  // compared by content. Either way the values then line up by position.
  if (a.keys == b.keys || ka == kb) {
    for (std::size_t i = 0; i < a.values.size(); ++i)
      if (!a.values[i].eq(b.values[i])) return false;
    return true;
  }
  // Same keys in another order still match, by name: keys [a, b] with values [1, 2] equal keys [b,
  // a] with values [2, 1]. The search is linear for each key, so the cost grows with the square of
  // the key count.
  for (std::size_t i = 0; i < ka.size(); ++i) {
    std::size_t j = 0;
    while (j < kb.size() && kb[j] != ka[i]) ++j;
    if (j == kb.size()) return false;
    // A key list longer than its values makes the records unequal instead of reading past the end.
    if (i >= a.values.size() || j >= b.values.size()) return false;
    if (!b.values[j].eq(a.values[i])) return false;
  }
  return true;
}

bool record_object_eq(const tv::Record& r, const StreamMap& o) {
  const auto& keys = *r.keys;
  // Equal counts are needed because the loop only walks the record's keys and would not notice an
  // extra entry in the object.
  if (keys.size() != o.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Object keys are traverser values, so the record's key is wrapped as a computed text to be
    // looked up.
    const TraverserValue* v = o.get(TraverserValue::computed(ElementProperty(keys[i])));
    if (!v || i >= r.values.size() || !v->eq(r.values[i])) return false;
  }
  return true;
}

}  // namespace

bool TraverserValue::eq(const TraverserValue& other) const {
  const TraverserValue* a = this;
  const TraverserValue* b = &other;
  std::optional<depth::WalkGuard> guard;
  if (nests_values()) guard.emplace();
  // The loop comes round again only for entries. Their keys are compared by recursion, but a chain
  // of entries nested through their values is followed in one stack frame.
  for (;;) {
    if (a->kind() != b->kind()) {
      // A record and an object are the one pair of different kinds that can be equal. The
      // arguments are swapped below so that the record comes first.
      if (a->kind() == TvKind::Record && b->kind() == TvKind::Object)
        return record_object_eq(std::get<tv::Record>(a->v_), b->object_map());
      if (a->kind() == TvKind::Object && b->kind() == TvKind::Record)
        return record_object_eq(std::get<tv::Record>(b->v_), a->object_map());
      return false;
    }
    switch (a->kind()) {
      case TvKind::Computed: return std::get<tv::Computed>(a->v_).value.eq(std::get<tv::Computed>(b->v_).value);
      case TvKind::VertexProperty: {
        const auto& x = std::get<tv::VertexProperty>(a->v_);
        const auto& y = std::get<tv::VertexProperty>(b->v_);
        // Property references are equal by key and owner; no property value is read.
        return x.key == y.key && x.owner == y.owner;
      }
      case TvKind::Vertex: return std::get<tv::Vertex>(a->v_).handle == std::get<tv::Vertex>(b->v_).handle;
      case TvKind::Edge: return std::get<tv::Edge>(a->v_).handle == std::get<tv::Edge>(b->v_).handle;
      case TvKind::EdgeProperty: {
        const auto& x = std::get<tv::EdgeProperty>(a->v_);
        const auto& y = std::get<tv::EdgeProperty>(b->v_);
        return x.key == y.key && x.owner == y.owner;
      }
      case TvKind::PathProperty: {
        const auto& x = *std::get<tv::PathProperty>(a->v_).payload;
        const auto& y = *std::get<tv::PathProperty>(b->v_).payload;
        return x.key == y.key && x.value.eq(y.value);
      }
      case TvKind::Path: {
        const auto& x = std::get<tv::Path>(a->v_).path.steps;
        const auto& y = std::get<tv::Path>(b->v_).path.steps;
        // Steps are compared in order, labels before values, as the label test is the cheaper one.
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
          if (!labels_equal(x[i].label, y[i].label) || !x[i].value().eq(y[i].value())) return false;
        return true;
      }
      case TvKind::Record: return record_eq(std::get<tv::Record>(a->v_), std::get<tv::Record>(b->v_));
      case TvKind::Object: return a->object_map().eq(b->object_map());
      case TvKind::Entry: {
        const auto& x = *std::get<tv::Entry>(a->v_).pair;
        const auto& y = *std::get<tv::Entry>(b->v_).pair;
        if (!x.key.eq(y.key)) return false;
        // Continue with the values in this same call.
        a = &x.value;
        b = &y.value;
        continue;
      }
      case TvKind::Array: {
        const auto& x = std::get<tv::Array>(a->v_).items;
        const auto& y = std::get<tv::Array>(b->v_).items;
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
          if (!x[i].eq(y[i])) return false;
        return true;
      }
      case TvKind::Schema: return std::get<tv::Schema>(a->v_).schema->eq(*std::get<tv::Schema>(b->v_).schema);
      case TvKind::Graph: return std::get<tv::Graph>(a->v_).graph == std::get<tv::Graph>(b->v_).graph;
    }
    return false;
  }
}

// ---- hashing ----

namespace {

void hash_record(const tv::Record& r, FnvHasher& h) {
  // Written in place of the variant index, since hash() hands records over before writing it. From
  // here on the layout follows StreamMap::hash_entries, a count and then a sum, because a record
  // can equal an object; change the two together.
  h.word(8);
  const auto& keys = *r.keys;
  // The shorter length bounds the loop, so a key without a value adds nothing to the sum.
  std::size_t n = keys.size() < r.values.size() ? keys.size() : r.values.size();
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    FnvHasher fresh;
    // The word, the byte and the text stand for the key, which an object would hash as a computed
    // text value.
    fresh.word(0);
    fresh.byte(1);
    fresh.text(keys[i].view());
    r.values[i].hash(fresh);
    // Adding the pair hashes makes key order irrelevant, which record_eq requires.
    sum += fresh.state;
  }
  h.word(keys.size());
  h.word(sum);
}

}  // namespace

void TraverserValue::hash(FnvHasher& h) const {
  std::optional<depth::WalkGuard> guard;
  if (nests_values()) guard.emplace();
  // Records leave before the index is written; writing it would set them apart from equal objects.
  if (kind() == TvKind::Record) {
    hash_record(std::get<tv::Record>(v_), h);
    return;
  }
  // The index keeps kinds apart: without it, v[3#1] and e[3#1] would feed the same two numbers.
  h.word(static_cast<std::uint64_t>(v_.index()));
  switch (kind()) {
    case TvKind::Computed: std::get<tv::Computed>(v_).value.hash(h); return;
    case TvKind::VertexProperty: {
      const auto& x = std::get<tv::VertexProperty>(v_);
      // Uses the same parts as eq, key and owner, so equal references hash alike.
      h.text(x.key.view());
      h.u32(x.owner.index);
      h.u32(x.owner.generation);
      return;
    }
    case TvKind::Vertex: {
      auto x = std::get<tv::Vertex>(v_).handle;
      h.u32(x.index);
      h.u32(x.generation);
      return;
    }
    case TvKind::Edge: {
      auto x = std::get<tv::Edge>(v_).handle;
      h.u32(x.index);
      h.u32(x.generation);
      return;
    }
    case TvKind::EdgeProperty: {
      const auto& x = std::get<tv::EdgeProperty>(v_);
      h.text(x.key.view());
      h.u32(x.owner.index);
      h.u32(x.owner.generation);
      return;
    }
    case TvKind::PathProperty: {
      const auto& p = *std::get<tv::PathProperty>(v_).payload;
      h.text(p.key.view());
      p.value.hash(h);
      return;
    }
    case TvKind::Path: {
      const auto& steps = std::get<tv::Path>(v_).path.steps;
      // The step count goes in ahead of the steps, and the label count ahead of the labels, so
      // that different groupings of the same parts feed different words.
      h.word(steps.size());
      for (const auto& s : steps) {
        s.value().hash(h);
        if (s.label) {
          // The leading 1 or 0 separates an empty label list from no list: the first feeds 1 and
          // 0, the second just 0.
          h.word(1);
          h.word(s.label->size());
          for (const auto& l : *s.label) h.text(l.view());
        } else {
          h.word(0);
        }
      }
      return;
    }
    case TvKind::Record: return;
    case TvKind::Object: object_map().hash_entries(h); return;
    case TvKind::Entry: {
      const auto& e = *std::get<tv::Entry>(v_).pair;
      e.key.hash(h);
      e.value.hash(h);
      return;
    }
    case TvKind::Array: {
      const auto& a = std::get<tv::Array>(v_).items;
      h.word(a.size());
      for (const auto& x : a) x.hash(h);
      return;
    }
    case TvKind::Schema: std::get<tv::Schema>(v_).schema->hash_summary(h); return;
    case TvKind::Graph:
      // The hash follows the graph's address, so it is meaningful only within this process and
      // while the graph lives.
      h.word(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(std::get<tv::Graph>(v_).graph.get())));
      return;
  }
}

// ---- debug text ----

namespace {

// Gives text such as Vertex(v[3#1]).
template <class Handle>
void write_element(DebugOut& d, std::string_view name, const Handle& h) {
  d.open(name, DebugOut::Group::Tuple);
  d.item();
  write_handle(d.text(), h);
  d.close();
}

// VertexProperty and EdgeProperty: the key, then the owner's handle.
template <class PropertyRef>
void write_property_ref(DebugOut& d, std::string_view name, const PropertyRef& x) {
  d.open(name, DebugOut::Group::Tuple);
  d.item();
  write_escaped_key(d.text(), x.key.view());
  d.item();
  write_handle(d.text(), x.owner);
  d.close();
}

void write_value(DebugOut& d, const TraverserValue& v) {
  using G = DebugOut::Group;
  // Taken for every value, flat or nested, unlike the conditional guards in eq and hash.
  depth::WalkGuard guard;
  // This is the same string d writes to, so text appended directly lands inside the item just
  // started.
  std::string& out = d.text();
  switch (v.kind()) {
    case TvKind::Computed: {
      const auto& c = *v.as<tv::Computed>();
      d.open("Computed", G::Tuple);
      d.item();
      // The property value receives the string but not d, so it knows nothing of the pretty layout
      // or the current indentation.
      c.value.write_debug(out);
      d.item();
      write_optional_handle(d, c.source_vertex, c.has_source());
      d.close();
      return;
    }
    case TvKind::VertexProperty: write_property_ref(d, "VertexProperty", *v.as<tv::VertexProperty>()); return;
    case TvKind::Vertex: write_element(d, "Vertex", v.as<tv::Vertex>()->handle); return;
    case TvKind::Edge: write_element(d, "Edge", v.as<tv::Edge>()->handle); return;
    case TvKind::EdgeProperty: write_property_ref(d, "EdgeProperty", *v.as<tv::EdgeProperty>()); return;
    case TvKind::PathProperty: {
      const auto& p = *v.as<tv::PathProperty>()->payload;
      d.open("PathProperty", G::Tuple);
      d.item();
      write_escaped_key(out, p.key.view());
      d.item();
      p.value.write_debug(out);
      d.close();
      return;
    }
    case TvKind::Path:
      d.open("Path", G::Tuple);
      d.item();
      write_path(d, v.as<tv::Path>()->path);
      d.close();
      return;
    case TvKind::Record: {
      const auto& r = *v.as<tv::Record>();
      d.open("Record", G::Struct);
      d.field("keys");
      write_quoted_list(d, *r.keys);
      d.field("values");
      // The list is a group within the struct's field, so two closes follow: the list first, then
      // the struct.
      d.open("", G::List);
      for (const auto& item : r.values) {
        d.item();
        write_value(d, item);
      }
      d.close();
      d.close();
      return;
    }
    case TvKind::Object:
      d.open("Object", G::Tuple);
      d.item();
      d.open("", G::Map);
      for (const auto& e : v.object_map()) {
        // Key and value form one item, joined by hand with ": ", because field() takes a plain
        // name and the key here is a whole value.
        d.item();
        write_value(d, e.key);
        out.append(": ");
        write_value(d, e.value);
      }
      d.close();
      d.close();
      return;
    case TvKind::Entry: {
      d.open("Entry", G::Tuple);
      d.item();
      write_value(d, v.entry_key());
      d.item();
      write_value(d, v.entry_value());
      d.close();
      return;
    }
    case TvKind::Array: {
      d.open("Array", G::Tuple);
      d.item();
      d.open("", G::List);
      for (const auto& item : v.as<tv::Array>()->items) {
        d.item();
        write_value(d, item);
      }
      d.close();
      d.close();
      return;
    }
    case TvKind::Schema:
      d.open("Schema", G::Tuple);
      d.item();
      out.append(v.as<tv::Schema>()->schema->debug());
      d.close();
      return;
    case TvKind::Graph: {
      // Only the counts are printed, so the text stays short however large the graph is.
      auto [vertices, edges] = v.as<tv::Graph>()->graph->counts();
      d.open("Graph", G::Struct);
      d.field("vertices");
      out.append(std::to_string(vertices));
      d.field("edges");
      out.append(std::to_string(edges));
      d.close();
      return;
    }
  }
}

}  // namespace

void TraverserValue::write_debug(std::string& out) const {
  // The writer starts at indentation 0 and appends, so whatever out already holds is kept.
  DebugOut d(out, false);
  write_value(d, *this);
}

void TraverserValue::write_debug_pretty(std::string& out) const {
  DebugOut d(out, true);
  write_value(d, *this);
}

std::string TraverserValue::kind_name() const {
  switch (kind()) {
    // A computed value is named after the type of the property inside it.
    case TvKind::Computed: return types::value_type_name(std::get<tv::Computed>(v_).value);
    // Records take the same name as maps, in line with eq treating the two as interchangeable.
    case TvKind::Record: return "object";
    // The table is indexed by kind, so its order has to match that of TvKind.
    default: return std::string(error::kValueKindNames[static_cast<std::size_t>(kind())]);
  }
}

// ---- conversion from property values ----

TraverserValue TraverserValue::from(const ElementProperty& value) {
  // Containers are rebuilt as traverser kinds, item by item, and other values stay computed as
  // they are. Compressed text is the exception: it is expanded into an ordinary text property
  // first.
  switch (value.kind()) {
    case PropertyKind::Compressed: return computed(ElementProperty(value.compressed_text().text()));
    case PropertyKind::Array: {
      depth::WalkGuard guard;
      std::vector<TraverserValue> items;
      items.reserve(value.items().size());
      for (const auto& e : value.items()) items.push_back(from(e));
      return array(std::move(items));
    }
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    // Vertex and edge references are read through the same map() as property maps and become
    // objects too.
    case PropertyKind::EdgeRef: {
      depth::WalkGuard guard;
      StreamMap m = StreamMap::with_capacity(value.map().size());
      for (const auto& e : value.map()) m.insert(computed(ElementProperty(e.key)), from(e.value));
      return object(std::move(m));
    }
    case PropertyKind::ValueMap: {
      depth::WalkGuard guard;
      StreamMap m = StreamMap::with_capacity(value.vmap().size());
      // Keys are converted as well, since here they are property values and not names. If two keys
      // convert to equal values, the later value replaces the earlier one.
      for (const auto& e : value.vmap()) m.insert(from(e.key), from(e.value));
      return object(std::move(m));
    }
    default: return computed(value);
  }
}

// Gives the same shapes as the copying overload but moves keys, items and scalars out of the
// source, so the caller should not rely on the source's contents afterwards.
TraverserValue TraverserValue::from(ElementProperty&& value) {
  switch (value.kind()) {
    case PropertyKind::Compressed: return computed(ElementProperty(value.compressed_text().text()));
    case PropertyKind::Array: {
      depth::WalkGuard guard;
      auto& src = value.items_mut();
      std::vector<TraverserValue> items;
      items.reserve(src.size());
      for (auto& e : src) items.push_back(from(std::move(e)));
      return array(std::move(items));
    }
    case PropertyKind::PropertyMap:
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: {
      depth::WalkGuard guard;
      // The entries are taken out as a list of their own, so each key and value can be moved
      // separately.
      auto entries = std::move(value.map_mut()).into_entries();
      StreamMap m = StreamMap::with_capacity(entries.size());
      for (auto& e : entries) m.insert(computed(ElementProperty(std::move(e.key))), from(std::move(e.value)));
      return object(std::move(m));
    }
    case PropertyKind::ValueMap: {
      depth::WalkGuard guard;
      auto entries = std::move(value.vmap_mut()).into_entries();
      StreamMap m = StreamMap::with_capacity(entries.size());
      for (auto& e : entries) m.insert(from(std::move(e.key)), from(std::move(e.value)));
      return object(std::move(m));
    }
    default: return computed(std::move(value));
  }
}

}  // namespace marrowvine::value
