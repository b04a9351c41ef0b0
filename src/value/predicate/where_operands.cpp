// where() resolution: string operands of comparisons name step labels, then side
// effects, and only then stand for themselves.

#include "value/predicate/predicate.hpp"

namespace marrowvine::value::predicate {

namespace {

// For these six kinds a string operand may be a name. Text forms and ranges take their strings
// literally, and within/without have their own rule in resolve_side_effect.
bool is_comparison(P::Kind k) {
    switch (k) {
        case P::Kind::eq:
        case P::Kind::neq:
        case P::Kind::lt:
        case P::Kind::gt:
        case P::Kind::lte:
        case P::Kind::gte: return true;
        default: return false;
    }
}

// The scalar of a property value as an operand: null, string, number, boolean or UUID.
std::optional<PValue> pvalue_of(const ElementProperty& v) {
    // A kind without a scalar form gives none, which makes the callers fall back to comparing
    // whole values.
    switch (v.kind()) {
        case PropertyKind::Null: return PValue::null();
        case PropertyKind::String: return PValue::string(v.str().view());
        case PropertyKind::Number: return PValue::number(v.number());
        case PropertyKind::Boolean: return PValue::boolean(v.boolean_value());
        case PropertyKind::Uuid: return PValue::uuid(v.uuid_value());
        default: return std::nullopt;
    }
}

bool is_element(const TraverserValue& v) { return v.kind() == TvKind::Vertex || v.kind() == TvKind::Edge; }

// eq gives the equality, neq its negation, every ordering false.
bool equality_outcome(P::Kind kind, bool equal) {
    // Only equality is known at this point, so lt, gt, lte and gte fail even when the two values
    // are equal.
    if (kind == P::Kind::eq) return equal;
    if (kind == P::Kind::neq) return !equal;
    return false;
}

// Tests against an operand that is already resolved. The context carries no path arena and no side
// effects, and resolve is false, so a string found under a label is not looked up again as a name:
// if label "a" holds "b", the value is compared with the text "b" even when a label "b" exists.
PResult<bool> test_scalar_operand(P::Kind kind, const EvalContext& ctx, const TraverserValue& value, PValue operand) {
    P leaf = P::compare(kind, std::move(operand));
    EvalContext plain{ctx.graph, nullptr, nullptr};
    return leaf.test_resolving(plain, value, PathRef::none(), false);
}

// Matches the value under test against within/without candidates, converting the
// value into a property value at most once.
class CandidateMatcher {
public:
    // Keeps references to both arguments, so a matcher must not outlive the context or the value.
    CandidateMatcher(const EvalContext& ctx, const TraverserValue& value) : ctx_(ctx), value_(value) {}

    PResult<bool> matches(const TraverserValue& candidate) {
        const TvKind a = value_.kind();
        const TvKind b = candidate.kind();
        // Two computed values compare directly, without a conversion through the graph.
        if (a == TvKind::Computed && b == TvKind::Computed)
            return value_.as<tv::Computed>()->value.eq(candidate.as<tv::Computed>()->value);
        // Elements and properties of the same kind are compared as they are. This check has to
        // come before the conversion below, which would compare their property values instead.
        const bool same_kind_identity = (a == TvKind::VertexProperty || a == TvKind::EdgeProperty ||
                                         a == TvKind::Vertex || a == TvKind::Edge) && a == b;
        if (same_kind_identity) return value_.eq(candidate);
        // A vertex never matches an edge, so the answer is given before either is converted.
        if ((a == TvKind::Vertex && b == TvKind::Edge) || (a == TvKind::Edge && b == TvKind::Vertex)) return false;
        // The tested value is converted on first need and kept for later candidates. A failure is
        // returned and leaves the cache empty.
        if (!converted_) {
            auto p = value_.into_node_property(ctx_.graph);
            if (!p) return std::unexpected(std::move(p.error()));
            converted_ = std::move(*p);
        }
        auto c = candidate.into_node_property(ctx_.graph);
        if (!c) return std::unexpected(std::move(c.error()));
        return converted_->eq(*c);
    }

private:
    const EvalContext& ctx_;
    const TraverserValue& value_;
    std::optional<ElementProperty> converted_;
};

// Tells whether any candidate in the side effect matches. The loops stop at the first match or the
// first error, so an error behind a match is not reached. An empty list gives false, which makes
// within fail and without pass.
PResult<bool> scan_candidates(const EvalContext& ctx, const TraverserValue& value, const SideEffectView& se) {
    CandidateMatcher m(ctx, value);
    auto scan = [&](const TraverserValue& c) -> PResult<bool> { return m.matches(c); };
    using K = SideEffectView::Kind;
    switch (se.kind()) {
        case K::OneValue: return scan(*se.one_value());
        case K::ValueList:
            for (const auto& c : se.value_list()) {
                auto r = scan(c);
                if (!r || *r) return r;
            }
            return false;
        case K::TraverserList:
            for (std::size_t i = 0; i < se.traverser_count(); ++i) {
                auto r = scan(se.traverser_value(i));
                if (!r || *r) return r;
            }
            return false;
        case K::PropertyValue: {
            const ElementProperty& p = *se.property_value();
            // An array property offers its items, not itself: with [1, 2, 3] stored, the value 2
            // matches at the second item. Any other property is a single candidate.
            if (p.is_array()) {
                for (const auto& item : p.items()) {
                    auto r = scan(TraverserValue::from(item));
                    if (!r || *r) return r;
                }
                return false;
            }
            return scan(TraverserValue::from(p));
        }
        case K::Subgraph: {
            // The array has to stay in a local variable, since arr points into it throughout the
            // loop.
            TraverserValue edges = se.to_traverser_value();
            if (const auto* arr = edges.as<tv::Array>()) {
                for (const auto& c : arr->items) {
                    auto r = scan(c);
                    if (!r || *r) return r;
                }
            }
            return false;
        }
        // The whole map is one candidate; its keys and entries are not scanned.
        case K::GroupBucket: return scan(se.to_traverser_value());
    }
    return false;
}

}  // namespace

// The kind is checked first because connectives have no operands, and front() on an empty vector
// is undefined.
bool P::has_label_operand() const { return is_comparison(kind_) && operands_.front().as_string() != nullptr; }

// Counts leaves by their form, whether or not the path carries the label, and counts a repeated
// label each time. test_where_by relies on this to give each leaf a fixed by() number.
std::size_t P::label_operand_count() const {
    switch (kind_) {
        case Kind::not_: return left_->label_operand_count();
        case Kind::and_:
        case Kind::or_: return left_->label_operand_count() + right_->label_operand_count();
        default: return has_label_operand() ? 1 : 0;
    }
}

// Walks with an explicit stack. The right child is pushed before the left so that the left is
// popped first: eq("a").and(eq("b")) gives a, then b. Repeated labels stay in the list.
std::vector<std::string> P::label_operands() const {
    std::vector<std::string> out;
    std::vector<const P*> pending{this};
    while (!pending.empty()) {
        const P* p = pending.back();
        pending.pop_back();
        if (p->kind_ == Kind::and_ || p->kind_ == Kind::or_) {
            pending.push_back(p->right_.get());
            pending.push_back(p->left_.get());
        } else if (p->kind_ == Kind::not_) {
            pending.push_back(p->left_.get());
        } else if (p->has_label_operand()) {
            out.push_back(p->operands_.front().as_string()->str());
        }
    }
    return out;
}

PResult<bool> P::compare_to_labelled(Kind kind, const EvalContext& ctx, const TraverserValue& value,
                                     const TraverserValue& labelled) {
    auto by_identity = [&] { return equality_outcome(kind, value.eq(labelled)); };
    // These kinds have no scalar form to order by, so they are compared whole: eq and neq work,
    // and the orderings are false.
    switch (labelled.kind()) {
        case TvKind::Vertex:
        case TvKind::Edge:
        case TvKind::Path:
        case TvKind::Array: return by_identity();
        default: break;
    }
    auto prop = labelled.into_node_property(ctx.graph);
    if (!prop) return std::unexpected(std::move(prop.error()));
    // A scalar gets the full test, orderings included. Other property values, such as maps, can
    // only be equal or unequal.
    if (auto operand = pvalue_of(*prop)) return test_scalar_operand(kind, ctx, value, std::move(*operand));
    return by_identity();
}

// The result has three outcomes: an error, an empty optional when no side effect settles the
// predicate, or the answer itself. Callers must go on to the next meaning of the operand when it
// is empty.
PResult<std::optional<bool>> P::resolve_side_effect(const EvalContext& ctx, const TraverserValue& value,
                                                    PathRef path) const {
    const std::optional<bool> unresolved;
    if (is_comparison(kind_)) {
        const SmallString* key = operands_.front().as_string();
        if (key == nullptr) return unresolved;
        // A label in the path hides a side effect of the same name. Returning unresolved leaves
        // the label to the caller.
        if (find_labelled_ref(ctx.paths, path, key->view()) != nullptr) return unresolved;
        if (ctx.side_effects == nullptr || ctx.side_effects->empty()) return unresolved;
        const SideEffectView* se = ctx.side_effects->find(key->view());
        if (se == nullptr) return unresolved;
        std::optional<TraverserValue> single;
        // Only a lone value can act as a scalar operand. Lists, subgraphs and group buckets leave
        // single empty and are compared whole below.
        if (se->kind() == SideEffectView::Kind::OneValue) single = *se->one_value();
        if (se->kind() == SideEffectView::Kind::PropertyValue) single = TraverserValue::from(*se->property_value());
        if (single) {
            if (const auto* c = single->as<tv::Computed>()) {
                if (auto operand = pvalue_of(c->value)) {
                    auto r = test_scalar_operand(kind_, ctx, value, std::move(*operand));
                    if (!r) return std::unexpected(std::move(r.error()));
                    return std::optional<bool>(*r);
                }
            }
        }
        TraverserValue whole = se->to_traverser_value();
        bool equal;
        // Two elements are compared directly. In every other case both sides become property
        // values first, so a stored list equals only a matching array, not one of its items.
        if (is_element(value) && is_element(whole)) {
            equal = value.eq(whole);
        } else {
            auto a = value.into_node_property(ctx.graph);
            if (!a) return std::unexpected(std::move(a.error()));
            auto b = whole.into_node_property(ctx.graph);
            if (!b) return std::unexpected(std::move(b.error()));
            equal = a->eq(*b);
        }
        return std::optional<bool>(equality_outcome(kind_, equal));
    }
    // Only a list of exactly one string can name a side effect: within(["x"]) searches the
    // contents of x if it exists, while within(["x", "y"]) is left unresolved here. Path labels
    // are not consulted.
    if ((kind_ == Kind::within || kind_ == Kind::without) && operands_.size() == 1) {
        const SmallString* key = operands_.front().as_string();
        if (key == nullptr) return unresolved;
        if (ctx.side_effects == nullptr || ctx.side_effects->empty()) return unresolved;
        const SideEffectView* se = ctx.side_effects->find(key->view());
        if (se == nullptr) return unresolved;
        auto matched = scan_candidates(ctx, value, *se);
        // Errors leave before the negation, so a failed scan cannot count as a pass for without.
        if (!matched) return std::unexpected(std::move(matched.error()));
        return std::optional<bool>(kind_ == Kind::within ? *matched : !*matched);
    }
    return unresolved;
}

// Connectives recurse through this same method so that every leaf resolves its own names. The
// right side is skipped once the left decides the result or fails.
PResult<bool> P::test_where(const EvalContext& ctx, const TraverserValue& value, PathRef path) const {
    switch (kind_) {
        case Kind::and_: {
            auto l = left_->test_where(ctx, value, path);
            if (!l || !*l) return l;
            return right_->test_where(ctx, value, path);
        }
        case Kind::or_: {
            auto l = left_->test_where(ctx, value, path);
            if (!l || *l) return l;
            return right_->test_where(ctx, value, path);
        }
        case Kind::not_: {
            auto r = left_->test_where(ctx, value, path);
            if (!r) return r;
            return !*r;
        }
        // Orderings look up their label here, whereas eq and neq leave it to test_resolving, which
        // is called below with resolve set.
        case Kind::lt:
        case Kind::gt:
        case Kind::lte:
        case Kind::gte:
            if (const SmallString* label = operands_.front().as_string())
                if (const TraverserValue* labelled = find_labelled_ref(ctx.paths, path, label->view()))
                    return compare_to_labelled(kind_, ctx, value, *labelled);
            break;
        default: break;
    }
    // Side effects come before the literal reading. An empty answer falls through to the ordinary
    // test, where the string can stand for itself.
    auto side = resolve_side_effect(ctx, value, path);
    if (!side) return std::unexpected(std::move(side.error()));
    if (*side) return **side;
    return test_resolving(ctx, value, path, true);
}

// Here offset is the number of label operands to the left of this subtree, given that the
// outermost call passes 0. The tested value always uses by() number 0, and the labels take the
// following ones in turn, wrapping around. An empty result means that a projection produced
// nothing.
PResult<std::optional<bool>> P::test_where_by(const EvalContext& ctx, const TraverserValue& value, PathRef path,
                                              ByProjector& by, std::size_t offset) const {
    const std::size_t n = by.count();
    // Without modulators this is a plain where() test. Returning here also keeps n nonzero for the
    // remainder taken below.
    if (n == 0) {
        auto r = test_where(ctx, value, path);
        if (!r) return std::unexpected(std::move(r.error()));
        return std::optional<bool>(*r);
    }
    switch (kind_) {
        case Kind::and_: {
            auto l = left_->test_where_by(ctx, value, path, by, offset);
            // Stops on an error, on an empty projection or on false. An empty left side makes the
            // whole result empty, even if the right side would be false.
            if (!l || !*l || !**l) return l;
            // Skips the by() numbers used on the left. For eq("a").and(eq("b")) with three
            // modulators, a uses 1 and b uses 2; with two, b wraps to (1 + 1) % 2 = 0.
            return right_->test_where_by(ctx, value, path, by, offset + left_->label_operand_count());
        }
        case Kind::or_: {
            auto l = left_->test_where_by(ctx, value, path, by, offset);
            // An empty left side ends the or as well, so the right side is not tried even if it
            // would pass.
            if (!l || !*l || **l) return l;
            return right_->test_where_by(ctx, value, path, by, offset + left_->label_operand_count());
        }
        case Kind::not_: {
            auto r = left_->test_where_by(ctx, value, path, by, offset);
            // An empty result stays empty under not and does not turn into true.
            if (!r || !*r) return r;
            return std::optional<bool>(!**r);
        }
        default: break;
    }
    auto projected = by.project(0, value);
    if (!projected) return std::unexpected(std::move(projected.error()));
    if (!*projected) return std::optional<bool>();
    // This refers into projected, which must stay alive until the leaf is decided.
    const TraverserValue& subject = **projected;
    if (has_label_operand()) {
        std::optional<TraverserValue> labelled =
            find_labelled(ctx.paths, path, operands_.front().as_string()->view());
        if (labelled) {
            // The label's value goes through its own modulator before the comparison. In a lone
            // leaf with two modulators, offset 0 selects number 1; with a single one, (0 + 1) % 1
            // = 0 and both sides share it.
            auto projected_label = by.project((offset + 1) % n, *labelled);
            if (!projected_label) return std::unexpected(std::move(projected_label.error()));
            if (!*projected_label) return std::optional<bool>();
            auto r = compare_to_labelled(kind_, ctx, subject, **projected_label);
            if (!r) return std::unexpected(std::move(r.error()));
            return std::optional<bool>(*r);
        }
    }
    // Side effects are compared with the projected subject but are not projected themselves. A
    // label operand gets here only when the path does not carry that label.
    auto side = resolve_side_effect(ctx, subject, path);
    if (!side) return std::unexpected(std::move(side.error()));
    if (*side) return *side;
    auto r = test_resolving(ctx, subject, path, true);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<bool>(*r);
}

}  // namespace marrowvine::value::predicate
