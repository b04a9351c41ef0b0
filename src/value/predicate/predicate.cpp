/*
 * Tests traverser values against predicates: comparisons, lists, ranges, text and regex matches,
 * type checks, and the connectives that join them. The factory functions build a tree of P nodes;
 * where the leaves under a node compare numbers, they also build a postfix numeric program and, if
 * one integer interval describes it, a range. Evaluation enters test_general, which reads the
 * value as a scalar, a text or a type and recurses through test_resolving for children. Values
 * held in the graph are looked up through the reader, and a failed read travels up as an error
 * instead of counting as false. test_set applies the same tree to a group of strings.
 */
#include "value/predicate/predicate.hpp"

#include "value/compressed_read.hpp"

#include <cmath>
#include <limits>

#include <re2/re2.h>

#include "value/predicate/type_of.hpp"

namespace marrowvine::value::predicate {

namespace {

BoxedTraverserError boxed(error::TraverserError e) { return std::make_unique<error::TraverserError>(std::move(e)); }

// Only operator< is used, so two values of which neither is less come out Equal. A NaN would
// therefore look equal to everything; compare_numbers removes NaN before calling this.
Ordering order_of(auto a, auto b) {
    if (a < b) return Ordering::Less;
    if (b < a) return Ordering::Greater;
    return Ordering::Equal;
}

// Two integers are compared as integers and stay exact. A mixed pair goes through double, where
// integers beyond 2^53 round: 9007199254740993 against the float 9007199254740992.0 is Equal.
Ordering compare_numbers(const Number& a, const Number& b) {
    if (a.is_int() && b.is_int()) return order_of(a.as_int(), b.as_int());
    double x = a.is_int() ? static_cast<double>(a.as_int()) : a.as_float();
    double y = b.is_int() ? static_cast<double>(b.as_int()) : b.as_float();
    // Only a NaN differs from itself. With Incomparable, eq and the four order tests are all false
    // for it, while neq is true.
    if (x != x || y != y) return Ordering::Incomparable;
    return order_of(x, y);
}

}  // namespace

// ---- TextRegex ----

struct TextRegex::Compiled {
    // Must stay declared before re: members are initialised in declaration order, and re is built
    // from this string.
    std::string pattern;
    re2::RE2 re;
    Compiled(std::string_view p, const re2::RE2::Options& options) : pattern(p), re(pattern, options) {}
};

// Takes the text after "error: " on the last line that starts so once blanks are trimmed, or the
// whole message if no line does. For "regex parse error:\n  a(\nerror: unclosed group" the first
// line does not start with the prefix, the third does, and the result is "unclosed group".
std::string pattern_error_reason(std::string_view message) {
    std::optional<std::string_view> found;
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string_view::npos) end = message.size();
        std::string_view line = message.substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("error: ")) found = line.substr(7);
        // Steps past the newline. On the last line end equals the message size, so start becomes
        // size + 1 and the loop ends; an empty message gets exactly one pass.
        start = end + 1;
    }
    return std::string(found ? *found : message);
}

PResult<TextRegex> TextRegex::new_(std::string_view pattern) {
    re2::RE2::Options options;
    options.set_max_mem(MAX_PROGRAM_BYTES);
    // Failures are reported through the returned error, not the engine's own log.
    options.set_log_errors(false);
    auto compiled = std::make_shared<const Compiled>(pattern, options);
    // RE2 does not throw on a bad pattern; it yields an object whose ok() is false. That state has
    // to be caught here, before the object is wrapped in a TextRegex.
    if (!compiled->re.ok()) {
        std::string reason =
            compiled->re.error_code() == re2::RE2::ErrorPatternTooLarge
                ? "the compiled expression exceeds the size limit of " + std::to_string(MAX_PROGRAM_BYTES) + " bytes"
                : pattern_error_reason(compiled->re.error());
        return std::unexpected(
            boxed(error::ValueError(error::ValueError::InvalidRegex{std::string(pattern), std::move(reason)})));
    }
    return TextRegex(std::move(compiled));
}

// PartialMatch is unanchored, so the pattern "b" matches "abc". A pattern that must cover the
// whole text needs its own ^ and $.
bool TextRegex::is_match(std::string_view text) const { return re2::RE2::PartialMatch(text, compiled_->re); }

const std::string& TextRegex::pattern() const { return compiled_->pattern; }

// ---- Scalar ----

std::optional<Scalar> Scalar::of(const ElementProperty& value) {
    // A Null property becomes a null scalar, which equals a null operand. Kinds with no scalar
    // form give none instead, which the comparisons treat as incomparable with every operand, null
    // included.
    switch (value.kind()) {
        case PropertyKind::Null: return Scalar::null();
        case PropertyKind::String: return Scalar::text(value.str().view());
        case PropertyKind::Number: return Scalar::number_of(value.number());
        case PropertyKind::Boolean: return Scalar::boolean_of(value.boolean_value());
        case PropertyKind::Uuid: return Scalar::uuid_of(value.uuid_value());
        case PropertyKind::Compressed: return Scalar::owned_text(value.compressed_text().text());
        default: return std::nullopt;
    }
}

// Only values of the same kind are ordered and nothing is converted: the text "5" against the
// number 5 is Incomparable, not Equal.
Ordering compare_scalar(const Scalar& value, const PValue& operand) {
    switch (value.kind()) {
        case Scalar::Kind::Null: return operand.is_null() ? Ordering::Equal : Ordering::Incomparable;
        case Scalar::Kind::Boolean:
            if (auto b = operand.as_boolean()) return order_of(value.boolean(), *b);
            return Ordering::Incomparable;
        case Scalar::Kind::Number:
            if (auto n = operand.as_number()) return compare_numbers(value.number(), *n);
            return Ordering::Incomparable;
        case Scalar::Kind::Text:
            if (auto s = operand.as_string()) {
                // compare promises only the sign of its result, hence the mapping below. The order
                // is by bytes, so "Z" comes before "a".
                int c = value.text().compare(s->view());
                return c < 0 ? Ordering::Less : (c > 0 ? Ordering::Greater : Ordering::Equal);
            }
            return Ordering::Incomparable;
        case Scalar::Kind::Uuid:
            if (auto u = operand.as_uuid()) {
                auto c = value.uuid() <=> *u;
                return c < 0 ? Ordering::Less : (c > 0 ? Ordering::Greater : Ordering::Equal);
            }
            return Ordering::Incomparable;
    }
    return Ordering::Incomparable;
}

namespace {

using MaybeScalar = PResult<std::optional<Scalar>>;

// A property value against an operand without building a Scalar; compressed text
// is the one case that needs the owned view.
Ordering compare_property(const ElementProperty& v, const PValue& operand) {
    // Must give the same answers as Scalar::of followed by compare_scalar, since compare_value
    // chooses between the two routes by the form of the value alone. A change to one ordering
    // belongs in both.
    switch (v.kind()) {
        case PropertyKind::Null: return operand.is_null() ? Ordering::Equal : Ordering::Incomparable;
        case PropertyKind::Number:
            if (auto n = operand.as_number()) return compare_numbers(v.number(), *n);
            return Ordering::Incomparable;
        case PropertyKind::String:
            if (auto s = operand.as_string()) {
                int c = v.str().view().compare(s->view());
                return c < 0 ? Ordering::Less : (c > 0 ? Ordering::Greater : Ordering::Equal);
            }
            return Ordering::Incomparable;
        case PropertyKind::Boolean:
            if (auto b = operand.as_boolean()) return order_of(v.boolean_value(), *b);
            return Ordering::Incomparable;
        // Both callers get their property from plain_property, which holds back compressed values,
        // so in practice this branch serves Uuid.
        case PropertyKind::Uuid:
        case PropertyKind::Compressed:
            if (auto s = Scalar::of(v)) return compare_scalar(*s, operand);
            return Ordering::Incomparable;
        default: return Ordering::Incomparable;
    }
}

// The property value a computed or path-property value holds, or null; compressed strings are
// left to value_scalar, which can report unreadable ones.
const ElementProperty* plain_property(const TraverserValue& value) {
    // The result points into the value or its payload and is valid only as long as they are. Null
    // also stands for the kinds that need the graph, which sends the caller on to value_scalar.
    const ElementProperty* v = nullptr;
    if (const auto* c = value.as<tv::Computed>()) v = &c->value;
    else if (const auto* p = value.as<tv::PathProperty>()) v = &p->payload->value;
    return v != nullptr && !v->is_compressed() ? v : nullptr;
}

// Scalar::of, except that a compressed string whose bytes do not decode is an error.
MaybeScalar checked_scalar(const ElementProperty& v) {
    // A kind without a scalar form is not an error here: Scalar::of returns none and the
    // comparison ends up Incomparable.
    if (!v.is_compressed()) return Scalar::of(v);
    auto text = read_compressed_text(v.compressed_text());
    if (!text) return std::unexpected(std::move(text.error()));
    return Scalar::owned_text(std::move(*text));
}

// A missing map and a missing key both read as null, so eq(null) holds for a property that was not
// set.
MaybeScalar property_scalar(const PropertyMap* props, std::string_view key) {
    if (props == nullptr) return Scalar::null();
    const ElementProperty* v = props->get(key);
    if (v == nullptr) return Scalar::null();
    return checked_scalar(*v);
}

// The value side of a comparison; none means incomparable.
MaybeScalar value_scalar(const GraphReader& g, const TraverserValue& value) {
    // Three outcomes are kept apart: an error when stored data cannot be read, none when there is
    // nothing comparable, and a scalar otherwise, which may itself be null.
    switch (value.kind()) {
        case TvKind::Computed: return checked_scalar(value.as<tv::Computed>()->value);
        case TvKind::PathProperty: return checked_scalar(value.as<tv::PathProperty>()->payload->value);
        case TvKind::VertexProperty: {
            const auto& vp = *value.as<tv::VertexProperty>();
            // "id" and "label" are answered from the element itself, ahead of the property map, so
            // a stored property under either name is not reached by this route.
            if (vp.key == "id") {
                auto id = stored_vertex_id(g, vp.owner);
                if (!id) return std::unexpected(std::move(id.error()));
                return Scalar::text(*id);
            }
            auto slot = g.vertex(vp.owner);
            if (vp.key == "label") {
                // A missing label is none, whereas a missing ordinary property is null: eq(null)
                // is false for the first and true for the second. Only the label at index 0 is
                // compared, even when the vertex has several.
                if (!slot || slot->label_count == 0) return std::nullopt;
                return Scalar::text(g.vertex_label(vp.owner, 0));
            }
            if (!slot) return Scalar::null();
            return property_scalar(slot->properties, vp.key.view());
        }
        case TvKind::EdgeProperty: {
            const auto& ep = *value.as<tv::EdgeProperty>();
            if (ep.key == "id") {
                auto id = stored_edge_id(g, ep.owner);
                if (!id) return std::unexpected(std::move(id.error()));
                return Scalar::text(*id);
            }
            auto slot = g.edge(ep.owner);
            if (ep.key == "label") {
                if (!slot || !slot->label) return std::nullopt;
                return Scalar::text(*slot->label);
            }
            if (!slot) return Scalar::null();
            return property_scalar(slot->properties, ep.key.view());
        }
        default: return std::nullopt;
    }
}

// Returns an ordering on every path and no error, which is why test_general dereferences the
// result without checking it.
PResult<Ordering> order_against(const std::optional<Scalar>& scalar, const PValue& operand) {
    if (!scalar) return Ordering::Incomparable;
    return compare_scalar(*scalar, operand);
}

// Names the leaves that state an absence. test_text uses this to flip its result, and test_set to
// demand that all strings pass instead of one.
bool negated_leaf(P::Kind k) {
    switch (k) {
        case P::Kind::neq:
        case P::Kind::without:
        case P::Kind::not_starting_with:
        case P::Kind::not_ending_with:
        case P::Kind::not_containing:
        case P::Kind::not_regex: return true;
        default: return false;
    }
}

// A plain string is returned as a view into the property, without a copy. Decoded text has no
// other owner, so it travels inside the Text. None means there is no text to test, as for a number
// or an absent property.
PResult<std::optional<TraverserValue::Text>> text_of_property(const ElementProperty* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_string()) return TraverserValue::Text{v->str().view(), std::nullopt};
    if (v->is_compressed()) {
        auto text = read_compressed_text(v->compressed_text());
        if (!text) return std::unexpected(std::move(text.error()));
        return TraverserValue::Text{{}, std::move(*text)};
    }
    return std::nullopt;
}

}  // namespace

// Walks from the given node through its parents, so when a label occurs more than once on the
// path, the occurrence nearest the end wins. The pointer refers into the arena.
const TraverserValue* find_labelled_ref(const PathArena* paths, PathRef path, std::string_view label) {
    if (paths == nullptr || path.is_none()) return nullptr;
    std::uint32_t index = path.index;
    // The bound makes an index outside the arena end the search as not found instead of reading
    // past its nodes.
    while (index < paths->size()) {
        const PathNode& node = paths->node(PathRef{index});
        if (node.labels)
            for (const auto& l : *node.labels)
                if (l.size() == label.size() && l.view() == label) return &node.value;
        if (node.parent.is_none()) break;
        index = node.parent.index;
    }
    return nullptr;
}

// Returns a copy, for callers that need the value independently of the arena's storage.
std::optional<TraverserValue> find_labelled(const PathArena* paths, PathRef path, std::string_view label) {
    if (const TraverserValue* v = find_labelled_ref(paths, path, label)) return *v;
    return std::nullopt;
}

// The text counterpart of value_scalar. It has no null result: a missing element, label or
// property and a value that is not text all give none, and test_text then decides by the kind of
// predicate.
PResult<std::optional<TraverserValue::Text>> text_operand(const GraphReader& g, const TraverserValue& value) {
    using Text = TraverserValue::Text;
    switch (value.kind()) {
        case TvKind::Computed: return text_of_property(&value.as<tv::Computed>()->value);
        case TvKind::PathProperty: return text_of_property(&value.as<tv::PathProperty>()->payload->value);
        case TvKind::VertexProperty: {
            const auto& vp = *value.as<tv::VertexProperty>();
            if (vp.key == "id") {
                auto id = stored_vertex_id(g, vp.owner);
                if (!id) return std::unexpected(std::move(id.error()));
                return Text{*id, std::nullopt};
            }
            auto slot = g.vertex(vp.owner);
            if (!slot) return std::nullopt;
            if (vp.key == "label") {
                if (slot->label_count == 0) return std::nullopt;
                return Text{g.vertex_label(vp.owner, 0), std::nullopt};
            }
            return text_of_property(slot->properties ? slot->properties->get(vp.key.view()) : nullptr);
        }
        case TvKind::EdgeProperty: {
            const auto& ep = *value.as<tv::EdgeProperty>();
            if (ep.key == "id") {
                auto id = stored_edge_id(g, ep.owner);
                if (!id) return std::unexpected(std::move(id.error()));
                return Text{*id, std::nullopt};
            }
            auto slot = g.edge(ep.owner);
            if (!slot) return std::nullopt;
            if (ep.key == "label") {
                if (!slot->label) return std::nullopt;
                return Text{*slot->label, std::nullopt};
            }
            return text_of_property(slot->properties ? slot->properties->get(ep.key.view()) : nullptr);
        }
        default: return std::nullopt;
    }
}

// ---- construction ----

P P::compare(Kind kind, PValue operand) {
    P p(kind);
    // Relies on the declaration order of Kind, where the comparison kinds must not come after gte.
    // adopt_numeric makes the same assumption.
    if (kind <= Kind::gte && operand.as_number() != nullptr) {
        // The number is copied into the program here, before the operand is moved into operands_
        // below; the two steps cannot be swapped.
        p.numeric_.push_back({kind, pass_mask_of(kind), *operand.as_number()});
        p.numeric_depth_ = 1;
        p.numeric_tree_ = true;
        p.numeric_shape_ = NumShape::Leaf;
        p.update_int_range();
    }
    p.operands_.push_back(std::move(operand));
    return p;
}

std::optional<P> P::same_number(const Number& n) {
    if (n.is_int()) {
        P p = eq(PValue::number(n));
        if (!p.int_range_ || p.numeric_.size() != 1) return std::nullopt;
        // Integers are tested against the one-integer range alone; a float reaches the leaf,
        // which passes none.
        p.numeric_[0].pass_mask = 0;
        return p;
    }
    // No integer equals a number with a fraction, and two such floats are equal as numbers
    // exactly when they are equal as property values.
    const double f = n.as_float();
    // A whole float such as 5.0 would also equal the integer 5, so it gives none, as do NaN and
    // the infinities. 2.5 has no integer twin and goes on to a plain eq.
    if (!std::isfinite(f) || f == std::trunc(f)) return std::nullopt;
    return eq(PValue::number(n));
}

P P::within(std::vector<PValue> values) {
    P p(Kind::within);
    p.operands_ = std::move(values);
    // Reads operands_, so it has to run after the assignment above.
    p.list_numeric();
    return p;
}

P P::without(std::vector<PValue> values) {
    P p(Kind::without);
    p.operands_ = std::move(values);
    p.list_numeric();
    return p;
}

void P::list_numeric() {
    // A number matches a listed number as eq() of it orders the two, and no other operand:
    // within() of numbers alone is then eq() of any of them, without() neq() of each.
    if (operands_.empty()) return;
    for (const PValue& operand : operands_) {
        // One operand that is not a number leaves the program empty, and the whole list is then
        // tested operand by operand in test_general.
        if (operand.as_number() == nullptr) return;
    }
    const bool within = kind_ == Kind::within;
    const Kind leaf = within ? Kind::eq : Kind::neq;
    const Kind connective = within ? Kind::or_ : Kind::and_;
    // Each connective directly follows the leaf it joins. within(1, 2, 3) becomes: eq 1, eq 2, or,
    // eq 3, or.
    for (std::size_t i = 0; i < operands_.size(); ++i) {
        numeric_.push_back({leaf, pass_mask_of(leaf), *operands_[i].as_number()});
        if (i > 0) numeric_.push_back({connective, 0, Number()});
    }
    // Since every connective folds two results into one at once, no more than two results are
    // pending however long the list is.
    numeric_depth_ = operands_.size() == 1 ? 1 : 2;
    numeric_tree_ = true;
    numeric_shape_ = operands_.size() == 1   ? NumShape::Leaf
                     : operands_.size() == 2 ? (within ? NumShape::Or2 : NumShape::And2)
                                             : NumShape::General;
    update_int_range();
}

P P::range(Kind kind, PValue lower, PValue upper) {
    P p(kind);
    if (lower.as_number() != nullptr && upper.as_number() != nullptr) {
        // Between two numbers a number is tested by its order against each bound, as the
        // general test orders it: between = gte(lower) and lt(upper), inside = gt and lt,
        // outside = lt(lower) or gt(upper).
        const Kind low = kind == Kind::between ? Kind::gte : kind == Kind::inside ? Kind::gt : Kind::lt;
        const Kind high = kind == Kind::outside ? Kind::gt : Kind::lt;
        p.numeric_.push_back({low, pass_mask_of(low), *lower.as_number()});
        p.numeric_.push_back({high, pass_mask_of(high), *upper.as_number()});
        const Kind connective = kind == Kind::outside ? Kind::or_ : Kind::and_;
        p.numeric_.push_back({connective, 0, Number()});
        p.numeric_depth_ = 2;
        p.numeric_tree_ = true;
        p.numeric_shape_ = kind == Kind::outside ? NumShape::Or2 : NumShape::And2;
        // For between(1, 5) the leaves are gte 1 and lt 5, giving the integers 1 to 4, stored as
        // low 1 and span 3. An outside predicate has shape Or2 and gets no range.
        p.update_int_range();
    }
    p.operands_.push_back(std::move(lower));
    p.operands_.push_back(std::move(upper));
    return p;
}

P P::regex(TextRegex re) {
    P p(Kind::regex);
    p.regex_ = std::move(re);
    return p;
}

P P::not_regex(TextRegex re) {
    P p(Kind::not_regex);
    p.regex_ = std::move(re);
    return p;
}

P P::type_of(GType type) {
    P p(Kind::typeOf);
    p.type_ = std::move(type);
    return p;
}

P P::and_(P left, P right) {
    P p(Kind::and_);
    p.depth_ = 1 + std::max(left.depth_, right.depth_);
    // Takes the numeric programs out of both operands, so it must come before they are moved into
    // left_ and right_, as must the reading of their depths.
    p.adopt_numeric(Kind::and_, &left, &right);
    p.left_ = std::make_unique<P>(std::move(left));
    p.right_ = std::make_unique<P>(std::move(right));
    return p;
}

P P::or_(P left, P right) {
    P p(Kind::or_);
    p.depth_ = 1 + std::max(left.depth_, right.depth_);
    p.adopt_numeric(Kind::or_, &left, &right);
    p.left_ = std::make_unique<P>(std::move(left));
    p.right_ = std::make_unique<P>(std::move(right));
    return p;
}

P P::not_(P inner) {
    P p(Kind::not_);
    p.depth_ = 1 + inner.depth_;
    // The single child is kept in left_ and right_ stays null, which operator== and the copy
    // constructor both allow for.
    p.adopt_numeric(Kind::not_, &inner, nullptr);
    p.left_ = std::make_unique<P>(std::move(inner));
    return p;
}

// Children are held by unique_ptr, so a copy clones the whole tree. The numeric fields are copied
// along with it, not recomputed; a field added to P has to be added to this list too.
P::P(const P& other)
    : kind_(other.kind_), operands_(other.operands_), regex_(other.regex_), type_(other.type_),
      left_(other.left_ ? std::make_unique<P>(*other.left_) : nullptr),
      right_(other.right_ ? std::make_unique<P>(*other.right_) : nullptr), depth_(other.depth_), numeric_tree_(other.numeric_tree_), numeric_shape_(other.numeric_shape_),
      int_range_(other.int_range_), range_lo_(other.range_lo_), range_span_(other.range_span_),
      numeric_depth_(other.numeric_depth_), numeric_(other.numeric_) {}

P& P::operator=(const P& other) {
    // Copies first and then move-assigns, so a copy that throws leaves the target as it was. This
    // depends on P having a move assignment; without one the line would call itself endlessly.
    if (this != &other) *this = P(other);
    return *this;
}

P::~P() = default;

// Reduces the program to one closed integer interval where possible. gt(3) and lte(10) give lo 4
// and hi 10, kept as low 4 and span 6, so an integer x can be tested with a single unsigned
// comparison of x - low against span.
void P::update_int_range() {
    // Cleared first, so that each early return below leaves the predicate without a range.
    int_range_ = false;
    std::size_t leaves = 0;
    if (numeric_shape_ == NumShape::Leaf) leaves = 1;
    else if (numeric_shape_ == NumShape::And2) leaves = 2;
    else return;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t lo = kMin;
    std::int64_t hi = kMax;
    for (std::size_t i = 0; i < leaves; ++i) {
        const NumStep& step = numeric_[i];
        // A float bound gives no range, and the predicate keeps using its numeric steps.
        if (!step.operand.is_int()) return;
        const std::int64_t c = step.operand.as_int();
        switch (step.kind) {
            case Kind::eq: lo = std::max(lo, c); hi = std::min(hi, c); break;
            case Kind::lt:
                // No integer lies below the minimum, and c - 1 would overflow. The gt case guards
                // c + 1 at the maximum in the same way.
                if (c == kMin) return;
                hi = std::min(hi, c - 1);
                break;
            case Kind::lte: hi = std::min(hi, c); break;
            case Kind::gt:
                if (c == kMax) return;
                lo = std::max(lo, c + 1);
                break;
            case Kind::gte: lo = std::max(lo, c); break;
            default: return;  // neq passes two intervals
        }
    }
    if (lo > hi) return;  // nothing passes; the general path says so
    int_range_ = true;
    range_lo_ = lo;
    // Subtracted as unsigned because the width may not fit a signed integer: gte of the minimum
    // spans 2^64 - 1.
    range_span_ = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
}

// Joins the children's programs in postfix order: left, right, connective. If a child is not
// numeric or the result would be too deep, this node gets no program and is evaluated through its
// children.
void P::adopt_numeric(Kind connective, P* left, P* right) {
    bool ok = left->numeric_tree_ && (right == nullptr || right->numeric_tree_);
    // The left result stays pending while the right side runs, hence the + 1. Two leaves need 2. A
    // chain nested to the left stays at 2, while a and (b and (c and d)) needs 4.
    std::size_t depth = right == nullptr ? left->numeric_depth_ : std::max(left->numeric_depth_, right->numeric_depth_ + 1);
    if (ok && depth <= MAX_NUMERIC_DEPTH) {
        // The children's programs move into this node; they evaluate through the general path.
        numeric_ = std::move(left->numeric_);
        if (right != nullptr) numeric_.insert(numeric_.end(), right->numeric_.begin(), right->numeric_.end());
        numeric_.push_back({connective, 0, Number()});
        numeric_depth_ = depth;
        numeric_tree_ = true;
        numeric_shape_ = NumShape::General;
        // Two single leaves and their connective make three steps. A not_ of a not_ of a leaf also
        // has three, but matches neither connective below and stays General.
        if (numeric_.size() == 3 && numeric_[0].kind <= Kind::gte && numeric_[1].kind <= Kind::gte) {
            if (connective == Kind::and_) numeric_shape_ = NumShape::And2;
            if (connective == Kind::or_) numeric_shape_ = NumShape::Or2;
        }
        update_int_range();
    }
    // Done on failure as well, so a child does not keep a program of its own. After the move above
    // the vector's content is unspecified, and clear() gives it a known state.
    left->numeric_.clear();
    left->numeric_tree_ = false;
    if (right != nullptr) {
        right->numeric_.clear();
        right->numeric_tree_ = false;
    }
}

// Compares structure, not meaning: and_(a, b) differs from and_(b, a). Regexes are equal when
// their pattern texts are. The numeric program, its range and its masks are left out of the
// comparison.
bool operator==(const P& a, const P& b) {
    if (a.kind_ != b.kind_ || a.operands_ != b.operands_) return false;
    if (a.regex_.has_value() != b.regex_.has_value()) return false;
    if (a.regex_ && a.regex_->pattern() != b.regex_->pattern()) return false;
    if (a.type_ != b.type_) return false;
    auto same = [](const std::unique_ptr<P>& x, const std::unique_ptr<P>& y) {
        return (!x && !y) || (x && y && *x == *y);
    };
    return same(a.left_, b.left_) && same(a.right_, b.right_);
}

// ---- evaluation ----

PResult<Ordering> P::compare_value(const GraphReader& graph, const TraverserValue& value, const PValue& operand) {
    // Takes the direct route when the value already holds a readable property, which needs no
    // graph access and cannot fail.
    if (const ElementProperty* prop = plain_property(value)) return compare_property(*prop, operand);
    auto s = value_scalar(graph, value);
    if (!s) return std::unexpected(std::move(s.error()));
    return order_against(*s, operand);
}

// With resolve set, a string operand is tried as a path label first, then as the id of a vertex,
// and only then as plain text. If a step on the path is labelled "a", eq("a") compares with the
// value of that step and not with the text "a".
PResult<bool> P::test_eq(const EvalContext& ctx, const TraverserValue& value, PathRef path, bool resolve) const {
    const PValue& operand = operands_.front();
    if (resolve) {
        if (const SmallString* label = operand.as_string()) {
            if (const TraverserValue* labelled = find_labelled_ref(ctx.paths, path, label->view()))
                return value.eq(*labelled);
            // Without this branch a vertex would go to compare_value, which has no scalar for it,
            // and eq on its id would be false.
            if (const auto* v = value.as<tv::Vertex>()) {
                auto id = stored_vertex_id(ctx.graph, v->handle);
                if (!id) return std::unexpected(std::move(id.error()));
                return *id == label->view();
            }
        }
    }
    auto o = compare_value(ctx.graph, value, operand);
    if (!o) return std::unexpected(std::move(o.error()));
    // Incomparable counts as not equal, so neq is true for values of different kinds.
    return *o == Ordering::Equal;
}

PResult<bool> P::test_text(const GraphReader& g, const TraverserValue& value) const {
    const bool positive = !negated_leaf(kind_);
    std::string_view needle;
    if (kind_ != Kind::regex && kind_ != Kind::not_regex) {
        const SmallString* s = operands_.front().as_string();
        // With an operand that is not a string nothing can match: the positive kinds fail and the
        // negated ones pass. A value without text is treated the same way below.
        if (s == nullptr) return !positive;
        needle = s->view();
    }
    auto text = text_operand(g, value);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return !positive;
    // This view may point into the string owned by text, so text has to stay alive until the match
    // is done.
    std::string_view t = (*text)->get();
    bool hit = false;
    switch (kind_) {
        case Kind::starting_with:
        case Kind::not_starting_with: hit = t.starts_with(needle); break;
        case Kind::ending_with:
        case Kind::not_ending_with: hit = t.ends_with(needle); break;
        case Kind::containing:
        case Kind::not_containing: hit = t.find(needle) != std::string_view::npos; break;
        default: hit = regex_->is_match(t); break;
    }
    // For the negated kinds positive is false, so a miss gives true and a hit gives false.
    return hit == positive;
}

PResult<bool> P::test_type(const GraphReader& g, const TraverserValue& value) const {
    const GType& t = *type_;
    // Stream types ask what kind of traverser value this is. The other forms look at the content,
    // for which a vertex, edge, path or graph reaches the default case at the end and fails.
    if (t.form() == GType::Form::Stream) {
        switch (t.stream_kind()) {
            case StreamKind::vertex: return value.kind() == TvKind::Vertex;
            case StreamKind::edge: return value.kind() == TvKind::Edge;
            case StreamKind::path: return value.kind() == TvKind::Path;
            case StreamKind::graph: return value.kind() == TvKind::Graph;
        }
        return false;
    }
    auto test_property = [&](const ElementProperty* v) -> bool {
        // An absent property is typed as Null, in line with property_scalar reading it as null.
        if (v == nullptr) return t.matches(ValueType::of(ValueType::Kind::Null));
        auto type = predicate::type_of(*v);
        return type && t.matches(*type);
    };
    auto test_converted = [&](ValueType::Kind container, GType::Form any) -> PResult<bool> {
        // The value is converted to a property only when the requested type names this container.
        // A plain Map or List is settled by its form alone, without the conversion.
        if (t.form() == GType::Form::Value && t.value_type().kind == container) {
            auto prop = value.into_node_property(g);
            if (!prop) return std::unexpected(std::move(prop.error()));
            return test_property(&*prop);
        }
        return t.form() == any;
    };
    switch (value.kind()) {
        case TvKind::Computed: return test_property(&value.as<tv::Computed>()->value);
        case TvKind::PathProperty: return test_property(&value.as<tv::PathProperty>()->payload->value);
        case TvKind::VertexProperty: {
            const auto& vp = *value.as<tv::VertexProperty>();
            // Answered without looking the vertex up, so the type is String even where the label
            // itself is absent.
            if (vp.key == "id" || vp.key == "label") return t.matches(ValueType::of(ValueType::Kind::String));
            auto slot = g.vertex(vp.owner);
            return test_property(slot && slot->properties ? slot->properties->get(vp.key.view()) : nullptr);
        }
        case TvKind::EdgeProperty: {
            const auto& ep = *value.as<tv::EdgeProperty>();
            if (ep.key == "id" || ep.key == "label") return t.matches(ValueType::of(ValueType::Kind::String));
            auto slot = g.edge(ep.owner);
            return test_property(slot && slot->properties ? slot->properties->get(ep.key.view()) : nullptr);
        }
        case TvKind::Record:
        case TvKind::Object: return test_converted(ValueType::Kind::Object, GType::Form::Map);
        case TvKind::Array: return test_converted(ValueType::Kind::Array, GType::Form::List);
        default: return false;
    }
}

// Handles every kind without the numeric program. The connectives call test_resolving on their
// children, passing resolve on unchanged.
PResult<bool> P::test_general(const EvalContext& ctx, const TraverserValue& value, PathRef path,
                              bool resolve) const {
    switch (kind_) {
        case Kind::eq: return test_eq(ctx, value, path, resolve);
        case Kind::neq: {
            auto r = test_eq(ctx, value, path, resolve);
            // An error is returned as it is; only a real answer is negated. not_ does the same.
            if (!r) return r;
            return !*r;
        }
        case Kind::lt:
        case Kind::gt:
        case Kind::lte:
        case Kind::gte: {
            auto o = compare_value(ctx.graph, value, operands_.front());
            if (!o) return std::unexpected(std::move(o.error()));
            // Incomparable makes all four false, so not_(lt(5)) is not gte(5): for the text "x"
            // the first is true and the second false.
            switch (kind_) {
                case Kind::lt: return *o == Ordering::Less;
                case Kind::gt: return *o == Ordering::Greater;
                case Kind::lte: return *o == Ordering::Less || *o == Ordering::Equal;
                default: return *o == Ordering::Greater || *o == Ordering::Equal;
            }
        }
        case Kind::within:
        case Kind::without: {
            const bool positive = kind_ == Kind::within;
            // Nothing is within an empty list, and everything is without it.
            if (operands_.empty()) return !positive;
            if (const ElementProperty* prop = plain_property(value)) {
                for (const auto& operand : operands_)
                    if (compare_property(*prop, operand) == Ordering::Equal) return positive;
                return !positive;
            }
            // Read once for the whole list, so an id lookup or decompression is not repeated per
            // operand.
            auto s = value_scalar(ctx.graph, value);
            if (!s) return std::unexpected(std::move(s.error()));
            for (const auto& operand : operands_) {
                auto o = order_against(*s, operand);
                if (*o == Ordering::Equal) return positive;
            }
            return !positive;
        }
        case Kind::inside:
        case Kind::outside:
        case Kind::between: {
            auto s = value_scalar(ctx.graph, value);
            if (!s) return std::unexpected(std::move(s.error()));
            // Both bounds are checked against the same scalar. For the value 1 the lower order is
            // Equal, so between(1, 5) goes on to the upper bound and passes, while inside(1, 5)
            // stops with false.
            Ordering lower = *order_against(*s, operands_[0]);
            if (kind_ == Kind::outside) {
                if (lower == Ordering::Less) return true;
                return *order_against(*s, operands_[1]) == Ordering::Greater;
            }
            bool lower_ok = kind_ == Kind::inside ? lower == Ordering::Greater
                                                  : (lower == Ordering::Greater || lower == Ordering::Equal);
            if (!lower_ok) return false;
            return *order_against(*s, operands_[1]) == Ordering::Less;
        }
        case Kind::starting_with:
        case Kind::not_starting_with:
        case Kind::ending_with:
        case Kind::not_ending_with:
        case Kind::containing:
        case Kind::not_containing:
        case Kind::regex:
        case Kind::not_regex: return test_text(ctx.graph, value);
        case Kind::typeOf: return test_type(ctx.graph, value);
        case Kind::and_: {
            auto l = left_->test_resolving(ctx, value, path, resolve);
            // An error or a false on the left is final. The right side is then not run, so an
            // error it would raise does not appear; or_ stops in the same way on a true.
            if (!l || !*l) return l;
            return right_->test_resolving(ctx, value, path, resolve);
        }
        case Kind::or_: {
            auto l = left_->test_resolving(ctx, value, path, resolve);
            if (!l || *l) return l;
            return right_->test_resolving(ctx, value, path, resolve);
        }
        case Kind::not_: {
            auto r = left_->test_resolving(ctx, value, path, resolve);
            if (!r) return r;
            return !*r;
        }
    }
    return false;
}

// Connectives are applied to the results for the whole set, not string by string. On the set a, b,
// and_(eq(a), eq(b)) is true because each leaf finds its own string, though no single string meets
// both.
PResult<bool> P::test_set(const EvalContext& ctx, std::span<const std::string_view> strings) const {
    switch (kind_) {
        case Kind::and_: {
            auto l = left_->test_set(ctx, strings);
            if (!l || !*l) return l;
            return right_->test_set(ctx, strings);
        }
        case Kind::or_: {
            auto l = left_->test_set(ctx, strings);
            if (!l || *l) return l;
            return right_->test_set(ctx, strings);
        }
        case Kind::not_: {
            auto r = left_->test_set(ctx, strings);
            if (!r) return r;
            return !*r;
        }
        default: break;
    }
    // A positive leaf needs one string that passes and a negated leaf needs all of them: neq(a) on
    // the set a, b is false. An empty set gives false for the first and true for the second.
    const bool every = negated_leaf(kind_);
    // The strings are taken literally: with no paths in the context and resolve off, an operand is
    // not looked up as a path label.
    EvalContext plain{ctx.graph, nullptr, nullptr};
    for (std::string_view s : strings) {
        auto r = test_resolving(plain, TraverserValue::computed_string(s), PathRef::none(), false);
        if (!r) return r;
        if (every && !*r) return false;
        if (!every && *r) return true;
    }
    return every;
}

}  // namespace marrowvine::value::predicate
