#include "traversal/step/barrier_steps/numeric.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "traversal/traverser.hpp"
#include "value/literal/literal.hpp"
#include "value/property_map.hpp"
#include "value/scalar.hpp"

namespace marrowvine::traversal::numeric {
namespace {

constexpr std::uint64_t kI64Max = 9223372036854775807ull;

BoxedError numeric_overflowed(std::string_view step, std::int64_t at) {
    return boxed(error::ValueError(error::value_error::InvalidNumber{
        fmt::format("'{}' overflowed the signed 64-bit integer range at value {}", step, at)}));
}

// "string", "number", "boolean", "uuid", or "object" for containers and references.
std::string_view numeric_property_kind_word(const ElementProperty& v) {
    if (v.is_text()) return "string";
    if (v.is_number()) return "number";
    if (v.is_bool()) return "boolean";
    if (v.is_uuid()) return "uuid";
    return "object";
}

const std::vector<std::string_view>& numeric_orderable_words() {
    static const std::vector<std::string_view> words = {"number", "string", "boolean", "uuid"};
    return words;
}

std::string numeric_joined(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += " or ";
        out += words[i];
    }
    return out;
}

bool numeric_int_max(std::int64_t a, std::int64_t b, std::int64_t* out) {
    *out = a > b ? a : b;
    return true;
}
bool numeric_int_min(std::int64_t a, std::int64_t b, std::int64_t* out) {
    *out = a < b ? a : b;
    return true;
}
// fmax() and fmin(), answered in line where the two are ordered and unequal, or equal and not
// zero (one value, whichever is given): a call per value was most of a fold's time. The zeros of
// either sign and NaNs are the library's to order.
double numeric_float_max(double a, double b) {
    if (a > b) return a;
    if (a < b || (a == b && a != 0)) return b;
    return std::fmax(a, b);
}
double numeric_float_min(double a, double b) {
    if (a < b) return a;
    if (a > b || (a == b && a != 0)) return b;
    return std::fmin(a, b);
}

// Whether a value is neither a NaN nor a negative zero: among such values equal ones are the
// same bits, so any order of plain comparisons gives what the fmax() or fmin() fold gives.
bool plain_float(double x) { return x == x && std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(-0.0); }

// The extremum of `from` and `xs` where every one of them is such a value, else none: one pass
// that tests and compares two pairs of floats at a time, each pair by one vector instruction.
template <bool kMax>
std::optional<double> plain_extremum(double from, std::span<const double> xs) {
    using Pair = double __attribute__((vector_size(16)));
    using PairBits = std::int64_t __attribute__((vector_size(16)));
    const auto pick = [](auto m, auto x) {
        if constexpr (kMax) {
            return m > x ? m : x;
        } else {
            return m < x ? m : x;
        }
    };
    using PairWord = std::uint64_t __attribute__((vector_size(16)));
    // Nonzero in a lane that holds a NaN or a negative zero (a zero whose sign bit is set): the
    // sign is shifted down rather than compared as a whole word, which baseline x86-64 has no
    // vector instruction for.
    const auto odd_lanes = [](Pair x) { return (x != x) | ((x == 0.0) & PairBits(PairWord(x) >> 63)); };
    Pair m0 = {from, from}, m1 = m0;
    PairBits odd = {0, 0};
    std::size_t k = 0;
    for (; k + 4 <= xs.size(); k += 4) {
        Pair a, b;
        std::memcpy(&a, xs.data() + k, sizeof a);
        std::memcpy(&b, xs.data() + k + 2, sizeof b);
        odd |= odd_lanes(a) | odd_lanes(b);
        m0 = pick(m0, a);
        m1 = pick(m1, b);
    }
    if ((odd[0] | odd[1]) != 0) return std::nullopt;
    double m = pick(pick(m0[0], m0[1]), pick(m1[0], m1[1]));
    for (; k < xs.size(); ++k) {
        if (!plain_float(xs[k])) return std::nullopt;
        m = pick(m, xs[k]);
    }
    return m;
}

// The property a vertex or edge property reference stands for; none when the element or key is gone.
const ElementProperty* numeric_referenced(const GraphReader& graph, const TraverserValue& value) {
    if (const auto* vp = value.as<value::tv::VertexProperty>()) {
        const auto slot = graph.vertex(vp->owner);
        return slot && slot->properties ? slot->properties->get(vp->key.view()) : nullptr;
    }
    if (const auto* ep = value.as<value::tv::EdgeProperty>()) {
        const auto slot = graph.edge(ep->owner);
        return slot && slot->properties ? slot->properties->get(ep->key.view()) : nullptr;
    }
    return nullptr;
}

// id(), label() and labels() yield lazy references under the element keys "id", "label" and
// "labels": they name the element's id or label, which no property map holds, so they are read
// as they are returned. Not engaged for any other value.
std::optional<std::pair<TResult<ElementProperty>, ValueSource>> numeric_attribute(const GraphReader& graph,
                                                                                  const TraverserValue& value) {
    if (const auto* vp = value.as<value::tv::VertexProperty>(); vp && vp->lazy_value && value::is_element_key(vp->key.view())) {
        return std::make_pair(value.into_node_property(graph), ValueSource::of_vertex(vp->owner));
    }
    if (const auto* ep = value.as<value::tv::EdgeProperty>(); ep && ep->lazy_value && value::is_element_key(ep->key.view())) {
        return std::make_pair(value.into_node_property(graph), ValueSource::of_edge(ep->owner));
    }
    return std::nullopt;
}

ValueSource numeric_source_of_reference(const TraverserValue& value) {
    if (const auto* vp = value.as<value::tv::VertexProperty>()) return ValueSource::of_vertex(vp->owner, vp->key);
    const auto* ep = value.as<value::tv::EdgeProperty>();
    return ValueSource::of_edge(ep->owner, ep->key);
}

ValueSource numeric_source_of_computed(const value::tv::Computed& c) {
    return c.has_source() ? ValueSource::of_vertex(c.source_vertex) : ValueSource::free();
}

}  // namespace

TResult<StreamNumber> StreamNumber::times(std::uint64_t bulk, std::string_view step) const {
    if (bulk == 1) return *this;
    if (is_float) return floating(double(bulk) * f);
    std::int64_t r = 0;
    if (bulk > kI64Max || __builtin_mul_overflow(std::int64_t(bulk), i, &r)) return fail(numeric_overflowed(step, i));
    return integer(r);
}

bool checked_add(std::int64_t a, std::int64_t b, std::int64_t* out) { return !__builtin_add_overflow(a, b, out); }

Status WideningNumeric::push(std::string_view step, StreamNumber n, IntOp int_op, FloatOp float_op) {
    switch (state) {
        case State::Empty:
            if (n.is_float) {
                state = State::Float;
                f = n.f;
            } else {
                state = State::Int;
                i = n.i;
            }
            return {};
        case State::Int:
            if (!n.is_float) {
                std::int64_t r = 0;
                if (!int_op(i, n.i, &r)) return fail(numeric_overflowed(step, n.i));
                i = r;
                return {};
            }
            f = float_op(double(i), n.f);
            state = State::Float;
            return {};
        case State::Float: f = float_op(f, n.as_double()); return {};
    }
    return {};
}

Status MeanAccumulator::push_n(StreamNumber n, std::uint64_t bulk) {
    // The overflow text speaks of 2^63 - 1; the count refuses at that bound too.
    if (bulk > kI64Max - count) return fail(TraverserError::BulkOverflow{"mean"});
    count += bulk;
    total += double(bulk) * n.as_double();
    return {};
}

Status ExtremumAccumulator::push_property(const ElementProperty& value, const GraphReader& graph,
                                          const ValueSource& source) {
    if (value.is_null()) return {};
    const auto push_number = [&] {
        const auto& n = value.number();
        const StreamNumber sn = n.is_int() ? StreamNumber::integer(n.as_int()) : StreamNumber::floating(n.as_float());
        return is_max ? numeric.push(step(), sn, numeric_int_max, numeric_float_max)
                      : numeric.push(step(), sn, numeric_int_min, numeric_float_min);
    };
    // A number meeting numbers alone so far (or nothing) is never refused.
    if (value.is_number() && !scalar) return push_number();
    if (value.is_container()) {
        return fail(incomparable(step(), numeric_orderable_words(), value, graph, source));
    }
    std::optional<std::string_view> current;
    if (scalar) {
        current = numeric_property_kind_word(*scalar);
    } else if (numeric.state != WideningNumeric::State::Empty) {
        current = "number";
    }
    if (value.is_number()) {
        if (current && *current != "number") return fail(incomparable(step(), {*current}, value, graph, source));
        return push_number();
    }
    const std::string_view word = numeric_property_kind_word(value);
    if (!current) {
        scalar = value.to_logical();
        return {};
    }
    if (*current != word) return fail(incomparable(step(), {*current}, value, graph, source));
    const auto order = value::scalar::compare_scalars(value, *scalar);
    if (order && (is_max ? *order > 0 : *order < 0)) scalar = value.to_logical();
    return {};
}

bool ExtremumAccumulator::takes_without_fail(const ElementProperty& value) const {
    if (value.is_null()) return true;
    if (value.is_number()) return !scalar;
    if (value.is_container()) return false;
    if (!scalar) return numeric.state == WideningNumeric::State::Empty;
    return numeric_property_kind_word(value) == numeric_property_kind_word(*scalar);
}

void ExtremumAccumulator::push_floats(std::span<const double> xs) {
    std::size_t i = 0;
    if (numeric.state != WideningNumeric::State::Float && !xs.empty()) {
        const StreamNumber first = StreamNumber::floating(xs[i++]);
        // A float never overflows: the push cannot fail.
        (void)(is_max ? numeric.push(step(), first, numeric_int_max, numeric_float_max)
                      : numeric.push(step(), first, numeric_int_min, numeric_float_min));
    }
    // The running extremum stays in a register.
    double f = numeric.f;
    const std::span<const double> rest = xs.subspan(i);
    const std::optional<double> plain = !plain_float(f) ? std::nullopt
                                        : is_max        ? plain_extremum<true>(f, rest)
                                                        : plain_extremum<false>(f, rest);
    if (plain) {
        f = *plain;
    } else if (is_max) {
        for (; i < xs.size(); ++i) f = numeric_float_max(f, xs[i]);
    } else {
        for (; i < xs.size(); ++i) f = numeric_float_min(f, xs[i]);
    }
    numeric.f = f;
}

void ExtremumAccumulator::push_integers(std::span<const std::int32_t> xs) {
    std::size_t i = 0;
    if (numeric.state == WideningNumeric::State::Empty && !xs.empty()) {
        numeric.state = WideningNumeric::State::Int;
        numeric.i = xs[i++];
    }
    if (numeric.state == WideningNumeric::State::Int) {
        // The running extremum stays in a register; no two small integers overflow.
        std::int64_t m = numeric.i;
        if (is_max) {
            for (; i < xs.size(); ++i) m = std::max<std::int64_t>(m, xs[i]);
        } else {
            for (; i < xs.size(); ++i) m = std::min<std::int64_t>(m, xs[i]);
        }
        numeric.i = m;
        return;
    }
    // After a float every number goes in as a float.
    double f = numeric.f;
    if (is_max) {
        for (; i < xs.size(); ++i) f = numeric_float_max(f, double(xs[i]));
    } else {
        for (; i < xs.size(); ++i) f = numeric_float_min(f, double(xs[i]));
    }
    numeric.f = f;
}

std::optional<ElementProperty> ExtremumAccumulator::result() const {
    if (scalar) return *scalar;
    switch (numeric.state) {
        case WideningNumeric::State::Int: return ElementProperty::integer(numeric.i);
        case WideningNumeric::State::Float: return ElementProperty::floating(positive_zero(numeric.f));
        case WideningNumeric::State::Empty: break;
    }
    return std::nullopt;
}

Status push_extremum_value(ExtremumAccumulator& acc, const GraphReader& graph, TraverserValue value) {
    if (const auto* c = value.as<value::tv::Computed>()) {
        return acc.push_property(c->value, graph, numeric_source_of_computed(*c));
    }
    if (auto named = numeric_attribute(graph, value)) {
        if (!named->first) return std::unexpected(std::move(named->first.error()));
        return acc.push_property(*named->first, graph, named->second);
    }
    if (value.kind() == value::TvKind::VertexProperty || value.kind() == value::TvKind::EdgeProperty) {
        const ElementProperty* p = numeric_referenced(graph, value);
        if (!p) return {};
        return acc.push_property(*p, graph, numeric_source_of_reference(value));
    }
    return fail(error::ValueError(error::value_error::IncomparableValues{
        acc.step(), numeric_joined(numeric_orderable_words()),
        std::string(error::kValueKindNames[static_cast<std::size_t>(value.kind())]), std::nullopt, std::nullopt}));
}

TResult<std::optional<std::pair<StreamNumber, ValueSource>>> resolve_value_number(const GraphReader& graph,
                                                                                  TraverserValue value) {
    using Out = std::optional<std::pair<StreamNumber, ValueSource>>;
    ValueSource source;
    const ElementProperty* p = nullptr;
    std::optional<ElementProperty> attribute;  // an id or label read out, kept while `p` points at it
    if (const auto* c = value.as<value::tv::Computed>()) {
        source = numeric_source_of_computed(*c);
        p = &c->value;
    } else if (auto named = numeric_attribute(graph, value)) {
        if (!named->first) return std::unexpected(std::move(named->first.error()));
        attribute = std::move(*named->first);
        source = std::move(named->second);
        p = &*attribute;
    } else if (value.kind() == value::TvKind::VertexProperty || value.kind() == value::TvKind::EdgeProperty) {
        p = numeric_referenced(graph, value);
        if (!p || p->is_null()) return Out();
        // The source (a copy of the key) is only wanted by an error.
        if (auto n = stored_number(*p)) return Out(std::make_pair(*n, ValueSource::free()));
        source = numeric_source_of_reference(value);
    } else {
        return fail(TraverserError::cast_exception({"computed", "vertexProperty", "edgeProperty"}, value));
    }
    auto n = number_of(graph, *p, source);
    if (!n) return std::unexpected(std::move(n.error()));
    if (!*n) return Out();
    return Out(std::make_pair(**n, std::move(source)));
}

std::optional<StreamNumber> stored_number(const ElementProperty& value) {
    if (!value.is_number()) return std::nullopt;
    const auto& n = value.number();
    return n.is_int() ? StreamNumber::integer(n.as_int()) : StreamNumber::floating(n.as_float());
}

TResult<std::optional<StreamNumber>> number_of(const GraphReader& graph, const ElementProperty& value,
                                               const ValueSource& source) {
    if (value.is_null()) return std::optional<StreamNumber>();
    if (value.is_number()) {
        const auto& n = value.number();
        return std::optional<StreamNumber>(n.is_int() ? StreamNumber::integer(n.as_int())
                                                      : StreamNumber::floating(n.as_float()));
    }
    return fail(TraverserError::cast_exception_target("number", value_type_name(value), preview(value),
                                                      source.origin(graph)));
}

BoxedError incomparable(std::string_view step, const std::vector<std::string_view>& expected,
                        const ElementProperty& value, const GraphReader& graph, const ValueSource& source) {
    std::optional<error::Box<error::ValueOrigin>> origin;
    if (auto o = source.origin(graph)) origin.emplace(std::move(*o));
    return boxed(error::ValueError(error::value_error::IncomparableValues{
        step, numeric_joined(expected), value_type_name(value), preview(value), std::move(origin)}));
}

std::string preview(const ElementProperty& value) { return value::literal::literal_preview(value, 96); }

std::optional<error::ValueOrigin> ValueSource::origin(const GraphReader& graph) const {
    if (kind == Kind::Free) return std::nullopt;
    error::ValueOrigin o;
    if (kind == Kind::Vertex) {
        o.element_type = "vertex";
        if (const auto slot = graph.vertex(vertex)) {
            if (slot->id) o.element_id = std::string(*slot->id);
            if (slot->label_count > 0) o.element_label = std::string(graph.vertex_label(vertex, 0));
        }
    } else {
        o.element_type = "edge";
        if (const auto slot = graph.edge(edge)) {
            if (slot->id) o.element_id = std::string(*slot->id);
            if (slot->label) o.element_label = std::string(*slot->label);
        }
    }
    if (key) o.property = key->str();
    return o;
}

}  // namespace marrowvine::traversal::numeric
