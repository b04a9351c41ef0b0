// The nested walk of a value against a schema node, the constraint checks and
// the conversions toward the declared types made on write.
#include "graph/schema/nested.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "value/literal/literal.hpp"
#include "value/property_map.hpp"
#include "value/uuid.hpp"
#include "value/value_type.hpp"
#include "value/value_map.hpp"

namespace marrowvine::graph::schema {

namespace nested_detail {

using value::ElementProperty;
using value::PropertyKind;
using value::json_path::JsonPathSegment;
using Err = error::SchemaError;

// False for a node without a type list, so callers that read "no list" as "no limit" must test
// `types` themselves.
bool lists(const PropertySchema& node, JsonType t) {
  return node.types && std::find(node.types->begin(), node.types->end(), t) != node.types->end();
}

bool is_ref(const ElementProperty& v) {
  return v.kind() == PropertyKind::VertexRef || v.kind() == PropertyKind::EdgeRef;
}

// The JSON type of a value as `node` sees it; none when no type admits it.
std::optional<JsonType> json_type(const ElementProperty& v, const PropertySchema& node) {
  // Under a string node with the Uuid format the roles swap: a UUID value counts as a string,
  // while plain text has no type at all. Text therefore passes the walk only after
  // coerce_to_declared has turned it into a UUID value.
  const bool uuid_string = node.format == SchemaFormat::Uuid && lists(node, JsonType::String);
  switch (v.kind()) {
    case PropertyKind::Null: return JsonType::Null;
    case PropertyKind::String:
    case PropertyKind::Compressed:
      if (uuid_string) return std::nullopt;
      return JsonType::String;
    // The two number types are kept apart: the integer 5 is refused by a node that lists only
    // number, until coerce_to_declared has made it 5.0.
    case PropertyKind::Number: return v.number().is_int() ? JsonType::Integer : JsonType::Number;
    case PropertyKind::Boolean: return JsonType::Boolean;
    case PropertyKind::Uuid:
      if (uuid_string) return JsonType::String;
      return std::nullopt;
    case PropertyKind::PropertyMap:
    case PropertyKind::ValueMap: return JsonType::Object;
    case PropertyKind::Array: return JsonType::Array;
    default: return std::nullopt;
  }
}

// Whether a member's own type list admits the value (for which member's problems are kept).
bool type_admits(const PropertySchema& node, const ElementProperty& v) {
  // Without a type list everything but a reference is admitted, the same rule that walk applies.
  if (!node.types) return !is_ref(v);
  auto t = json_type(v, node);
  return t && lists(node, *t);
}

std::string preview_list(const std::vector<ElementProperty>& values) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(values.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += value_preview(values[i]);
  }
  return out;
}

// Returns -1, 0 or 1. When `unordered` is set one side was NaN and the 0 does not mean equal, so
// callers must look at the flag first.
int compare_numbers(const value::Number& a, const value::Number& b, bool& unordered) {
  unordered = false;
  // Two integers are compared as integers, since as doubles 2^53 and 2^53 + 1 would come out
  // equal.
  if (a.is_int() && b.is_int()) return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
  const double x = a.is_int() ? static_cast<double>(a.as_int()) : a.as_float();
  const double y = b.is_int() ? static_cast<double>(b.as_int()) : b.as_float();
  if (std::isnan(x) || std::isnan(y)) {
    unordered = true;
    return 0;
  }
  return x < y ? -1 : x > y ? 1 : 0;
}

// Compares nodes by content, not by address, so anyOf members that declare equal nodes count as
// one candidate and raise no ambiguity in declared_node_at.
void add_unique(std::vector<const PropertySchema*>& out, const PropertySchema* n) {
  for (const PropertySchema* e : out)
    if (*e == *n) return;
  out.push_back(n);
}

// Every node the rest of the path (from `at`) reaches below `node`, through anyOf members where a segment stops.
void candidates(std::span<const JsonPathSegment> path, const PropertySchema& node, std::size_t at,
                std::vector<const PropertySchema*>& out) {
  const PropertySchema* cur = &node;
  for (std::size_t i = at; i < path.size(); ++i) {
    // The node's own declaration wins; anyOf members are searched only when the node itself has
    // nothing for this segment.
    const PropertySchema* next = path[i].is_index() ? cur->items.get() : cur->property(path[i].name.view());
    if (next) {
      cur = next;
      continue;
    }
    // Members resume at `i`, not `i + 1`, because the segment that stopped here has not been
    // consumed yet. If no member reaches the end of the path, `out` gains nothing.
    if (cur->any_of)
      for (const PropertySchema& m : *cur->any_of) candidates(path, m, i, out);
    return;
  }
  add_unique(out, cur);
}

// One member without problems is enough to accept the value. Otherwise the sink gets the problems
// of the first member whose type list admits the map or array, or else a single mismatch for the
// whole union. With members "object requiring a" and "string", an empty map is reported as lacking
// `a`, which says more than a wrong type would.
bool walk_any_of(const WalkContext& ctx, PathSegments& path, const PropertySchema& node, const ElementProperty& value,
                 WalkSink& sink) {
  std::vector<Err> kept;
  bool have_kept = false;
  const bool container = value.kind() == PropertyKind::PropertyMap || value.is_array();
  for (const PropertySchema& m : *node.any_of) {
    // Each member writes to a sink of its own, so the problems of a failed member never reach the
    // caller when a later one accepts the value.
    WalkSink own{sink.fail_fast, {}};
    // walk pops every segment it pushes, even when it stops early, so `path` is unchanged for the
    // next member.
    nested::walk(ctx, path, m, value, own);
    if (own.errors.empty()) return false;
    if (!have_kept && container && type_admits(m, value)) {
      kept = std::move(own.errors);
      have_kept = true;
    }
  }
  if (have_kept && !kept.empty()) {
    for (Err& e : kept)
      if (sink.record(std::move(e))) return true;
    return false;
  }
  return sink.record(nested::mismatch(ctx, path, node.non_null_type_name(), value));
}

}  // namespace nested_detail

std::string schema_value_type_name(const value::ElementProperty& v) { return value::types::value_type_name(v); }

std::string value_preview(const value::ElementProperty& v) { return value::literal::literal_preview(v, 96); }

namespace nested {

using namespace nested_detail;

std::string render(std::span<const JsonPathSegment> path) {
  if (path.size() == 1 && path[0].is_name()) return std::string(path[0].name.view());
  std::string out;
  value::json_path::write_segments(out, path, false);
  return out;
}

error::SchemaError mismatch(const WalkContext& ctx, std::span<const JsonPathSegment> path, std::string expected,
                            const ElementProperty& value) {
  return Err(Err::TypeMismatch{ctx.element, std::string(ctx.label), render(path), std::move(expected),
                               schema_value_type_name(value)});
}

std::string number_text(const value::Number& n) {
  if (n.is_int()) return std::to_string(n.as_int());
  const double f = n.as_float();
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // Fixed notation can be long: -5e-324 takes 327 characters, made up of the sign, "0." and 324
  // decimals. The result code is not read, so the buffer has to stay large enough for that.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Equality for enum and const values: 1 equals 1.0, arrays must agree in order, and the order of
// object keys does not matter.
bool json_equal(const value::PhysicalValue& a, const value::PhysicalValue& b) {
  using K = value::PhysicalValue::Kind;
  const bool an = a.kind == K::Int || a.kind == K::Float;
  const bool bn = b.kind == K::Int || b.kind == K::Float;
  if (an && bn) {
    if (a.kind == K::Int && b.kind == K::Int) return a.i == b.i;
    const double x = a.kind == K::Int ? static_cast<double>(a.i) : a.f;
    const double y = b.kind == K::Int ? static_cast<double>(b.i) : b.f;
    // NaN equals nothing, itself included, so an enum or const that holds NaN is never met by a
    // NaN value.
    return x == y;
  }
  if (a.kind != b.kind) return false;
  if (a.kind == K::Array) {
    if (a.array.size() != b.array.size()) return false;
    for (std::size_t i = 0; i < a.array.size(); ++i)
      if (!json_equal(a.array[i], b.array[i])) return false;
    return true;
  }
  if (a.kind == K::Object) {
    // With equal sizes and unique keys, finding each key of `a` in `b` is enough; no second pass
    // from `b` to `a` is needed.
    if (a.object.size() != b.object.size()) return false;
    for (const auto& e : a.object) {
      bool found = false;
      for (const auto& o : b.object) {
        if (o.key.view() == e.key.view()) {
          found = json_equal(e.value, o.value);
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  return a == b;
}

// Returns the first broken rule only. Rules for another kind of value are passed over, so a
// minimum says nothing about a string, while enum and const apply to every kind. `position` is
// merely copied into the error.
std::expected<void, error::SchemaError> check_constraints(std::string_view label, std::string_view position,
                                                          const Constraints& c, const ElementProperty& value) {
  auto fail = [&](std::string rule, std::string actual) -> std::expected<void, Err> {
    return std::unexpected(Err(Err::ConstraintViolation{std::string(label), std::string(position), std::move(rule),
                                                        std::move(actual)}));
  };
  if (value.is_text()) {
    // A compressed string that cannot be read has no text to check: the write is refused, never checked as "".
    std::optional<value::SmallString> readable =
        value.is_compressed() ? value.compressed_text().try_text() : value.text();
    // If only enum or const is set, unreadable text goes on to those checks, and none of the text
    // rules reads the empty `text` made below.
    if (!readable && (c.min_length || c.max_length || c.pattern))
      return fail("a readable string", "a compressed string whose stored bytes do not decode to UTF-8 text");
    const value::SmallString text = readable ? std::move(*readable) : value::SmallString();
    const std::string_view s = text.view();
    if (c.min_length || c.max_length) {
      // Length is counted in characters, not bytes: "é" counts as 1 although it takes two bytes in
      // UTF-8.
      const std::size_t chars = base::utf8::count_chars(s);
      if (c.min_length && chars < *c.min_length)
        return fail(fmt::format("length >= {}", *c.min_length), fmt::format("length {}", chars));
      if (c.max_length && chars > *c.max_length)
        return fail(fmt::format("length <= {}", *c.max_length), fmt::format("length {}", chars));
    }
    if (c.pattern && !c.pattern->matches(s))
      return fail(fmt::format("matches pattern '{}'", c.pattern->source()), std::string(s));
  } else if (const value::Number* n = value.number_if()) {
    struct Bound {
      const std::optional<value::Number>* bound;
      const char* op;
      bool (*fails)(int cmp);
    };
    // `cmp` is the value against the bound. For the value 5 and a bound of 5 it is 0, which passes
    // as a maximum and fails as an exclusive maximum.
    const Bound bounds[] = {
        {&c.minimum, ">=", [](int cmp) { return cmp < 0; }},
        {&c.exclusive_minimum, ">", [](int cmp) { return cmp <= 0; }},
        {&c.maximum, "<=", [](int cmp) { return cmp > 0; }},
        {&c.exclusive_maximum, "<", [](int cmp) { return cmp >= 0; }},
    };
    for (const Bound& b : bounds) {
      if (!*b.bound) continue;
      bool unordered = false;
      const int cmp = compare_numbers(*n, **b.bound, unordered);
      // NaN has no order, so it fails whichever bound is set first; with no bound set it passes.
      if (unordered || b.fails(cmp))
        return fail(fmt::format("value {} {}", b.op, number_text(**b.bound)), number_text(*n));
    }
  } else if (value.is_array()) {
    const std::size_t items = value.items().size();
    if (c.min_items && items < *c.min_items)
      return fail(fmt::format("items >= {}", *c.min_items), fmt::format("items {}", items));
    if (c.max_items && items > *c.max_items)
      return fail(fmt::format("items <= {}", *c.max_items), fmt::format("items {}", items));
  }
  if (c.enum_values) {
    // Both sides are lowered to their physical form, as json_equal works on that; the value is
    // lowered once, ahead of the loop.
    const value::PhysicalValue plain = value::physical::lower(value);
    bool any = false;
    for (const ElementProperty& e : *c.enum_values) {
      if (json_equal(value::physical::lower(e), plain)) {
        any = true;
        break;
      }
    }
    if (!any)
      return fail(fmt::format("one of [{}{}]", preview_list(*c.enum_values), c.enum_values->size() > 10 ? ", \u2026" : ""),
                  value_preview(value));
  }
  if (c.const_value && !json_equal(value::physical::lower(*c.const_value), value::physical::lower(value)))
    return fail(fmt::format("equals {}", value_preview(*c.const_value)), value_preview(value));
  return {};
}

// The result says only whether to stop, not whether the value fits: a collect-all walk returns
// false with problems recorded, so callers judge by `sink.errors`. The checks go from type to
// nested keys, required keys, items, constraints and last anyOf.
bool walk(const WalkContext& ctx, PathSegments& path, const PropertySchema& node, const ElementProperty& value,
          WalkSink& sink) {
  // Type first: a value of the wrong kind is not looked into.
  if (node.types) {
    auto t = json_type(value, node);
    if (!t || !lists(node, *t)) return sink.record(mismatch(ctx, path, node.non_null_type_name(), value));
  } else if (is_ref(value)) {
    return sink.record(mismatch(ctx, path, node.non_null_type_name(), value));
  }
  if (value.kind() == PropertyKind::PropertyMap) {
    const value::PropertyMap& map = value.map();
    for (const auto& entry : map) {
      // `path` is one buffer shared by the whole recursion. Each push needs its pop before any
      // return, or later problems would be reported at the wrong place.
      path.push_back(JsonPathSegment::make_name(entry.key.view()));
      bool stop = false;
      if (const PropertySchema* child = node.property(entry.key.view())) {
        stop = walk(ctx, path, *child, entry.value, sink);
      } else if (ctx.full) {
        // An explicit additionalProperties decides by itself. Without one, an undeclared key is
        // refused only if the node lists object and the context does not admit undeclared keys; a
        // node with no type list lets it through.
        const bool refused = node.additional_properties
                                 ? !*node.additional_properties
                                 : lists(node, JsonType::Object) && !ctx.admit_undeclared;
        if (refused) stop = sink.record(Err(Err::UndeclaredProperty{ctx.element, std::string(ctx.label), render(path)}));
      }
      path.pop_back();
      if (stop) return true;
    }
    if (ctx.full) {
      for (const std::string& key : node.required) {
        // Only presence is asked here; the value under a declared key was already checked in the
        // loop above.
        if (map.contains(key)) continue;
        path.push_back(JsonPathSegment::make_name(key));
        const bool stop = sink.record(Err(Err::MissingRequiredProperty{ctx.element, std::string(ctx.label), render(path)}));
        path.pop_back();
        if (stop) return true;
      }
    }
  }
  if (value.is_array() && node.items) {
    const auto& items = value.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      path.push_back(JsonPathSegment::make_index(static_cast<std::int64_t>(i)));
      const bool stop = walk(ctx, path, *node.items, items[i], sink);
      path.pop_back();
      if (stop) return true;
    }
  }
  if (ctx.full && node.constraints) {
    // The position text is only written for a failure.
    if (auto ok = check_constraints(ctx.label, {}, *node.constraints, value); !ok) {
      if (auto* cv = ok.error().as<Err::ConstraintViolation>()) cv->property_name = render(path);
      if (sink.record(std::move(ok.error()))) return true;
    }
  }
  // anyOf comes on top of the node's own rules: a value has to pass the checks above and one of
  // the members.
  if (node.any_of) return walk_any_of(ctx, path, node, value, sink);
  return false;
}

// There are three outcomes: a node, a null pointer when nothing is declared at the path, and an
// error when several different nodes are declared and the value fits none. Callers must tell the
// null pointer from the error.
std::expected<const PropertySchema*, error::SchemaError> declared_node_at(const WalkContext& ctx,
                                                                         std::span<const JsonPathSegment> path,
                                                                         const PropertySchema& node, std::size_t start,
                                                                         const ElementProperty& value) {
  if (start >= path.size()) return &node;
  std::vector<const PropertySchema*> found;
  candidates(path, node, start, found);
  if (found.empty()) return nullptr;
  // A sole candidate is returned without a look at the value, so getting a node does not mean that
  // the value fits it.
  if (found.size() == 1) return found[0];
  for (const PropertySchema* c : found) {
    // Candidates are told apart by type alone, with `full` off. The first that fits wins, so a
    // value too long for its node still selects it and the length is left to a later full walk.
    WalkContext types_only{ctx.element, ctx.label, true, false};
    PathSegments empty;
    WalkSink sink;
    walk(types_only, empty, *c, value, sink);
    if (sink.errors.empty()) return c;
  }
  std::vector<std::string> names;
  for (const PropertySchema* c : found) names.push_back(c->non_null_type_name());
  return std::unexpected(mismatch(ctx, path, fmt::format("union<{}>", fmt::join(names, "|")), value));
}

}  // namespace nested

namespace coerce {

using nested_detail::Err;
using nested_detail::lists;
using value::ElementProperty;
using value::PropertyKind;

bool conforms_to(const PropertySchema& node, const ElementProperty& value) {
  // `full` is off, so constraints, required keys and undeclared keys play no part. The element
  // name and the empty label only reach errors that are dropped here.
  WalkContext ctx{"vertex", {}, true, false};
  PathSegments path;
  WalkSink sink;
  nested::walk(ctx, path, node, value, sink);
  return sink.errors.empty();
}

// Converts where the declared type calls for it and otherwise hands the value back unchanged, even
// one of the wrong type, which is for walk to report. It fails only when a conversion is due and
// cannot be made. A failure inside a map or array carries the inner value, not the container.
std::expected<ElementProperty, CoerceFailure> coerce_to_declared(ElementProperty value, const PropertySchema& node) {
  if (value.is_null()) return value;
  if (!node.types) {
    if (!node.any_of) return value;
    // Members that already accept the value are tried before any conversion. For the integer 5 and
    // the members number and integer this keeps 5, where converting first would give 5.0.
    for (const PropertySchema& m : *node.any_of)
      if (conforms_to(m, value)) return value;
    for (const PropertySchema& m : *node.any_of) {
      // `value` is copied for each attempt, because a failed conversion consumes its argument and
      // the next member needs the original. The failure itself is dropped.
      auto converted = coerce_to_declared(value, m);
      if (converted && conforms_to(m, *converted)) return std::move(*converted);
    }
    return value;
  }
  switch (value.kind()) {
    case PropertyKind::String: {
      if (node.format != SchemaFormat::Uuid || !lists(node, JsonType::String)) return value;
      if (auto u = value::uuid::parse_canonical(value.str().view())) return ElementProperty::uuid(*u);
      return std::unexpected(CoerceFailure{std::move(value), kNotCanonicalUuid});
    }
    case PropertyKind::Number: {
      // With both integer and number listed an integer stays as it is; it is converted only where
      // number stands without integer.
      if (!value.number().is_int() || !lists(node, JsonType::Number) || lists(node, JsonType::Integer)) return value;
      // Each integer up to 2^53 in size has an exact double. 9007199254740992 is converted, while
      // 9007199254740993 would be rounded and is refused.
      constexpr std::int64_t kExact = std::int64_t{1} << 53;
      const std::int64_t i = value.number().as_int();
      if (i >= -kExact && i <= kExact) return ElementProperty::floating(static_cast<double>(i));
      return std::unexpected(CoerceFailure{std::move(value), kInexactFloat});
    }
    case PropertyKind::PropertyMap: {
      for (auto it = value.map_mut().begin_mut(); it != value.map_mut().end_mut(); ++it) {
        const PropertySchema* child = node.property(it->key.view());
        // Undeclared keys keep their value; whether they are allowed is decided by walk.
        if (!child) continue;
        // The value is moved out, converted and put back in the same slot, so the map keeps its
        // keys. A failure leaves the map half converted, but it is local to this call and is not
        // returned.
        auto converted = coerce_to_declared(std::move(it->value), *child);
        if (!converted) return std::unexpected(std::move(converted.error()));
        it->value = std::move(*converted);
      }
      return value;
    }
    case PropertyKind::Array: {
      if (!node.items) return value;
      for (ElementProperty& item : value.items_mut()) {
        auto converted = coerce_to_declared(std::move(item), *node.items);
        if (!converted) return std::unexpected(std::move(converted.error()));
        item = std::move(*converted);
      }
      return value;
    }
    default: return value;
  }
}

}  // namespace coerce

}  // namespace marrowvine::graph::schema
