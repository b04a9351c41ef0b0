/*
 * Tests the texts an element, property, record or map is known by against a predicate held in two
 * forms. The constructor derives the tested form through numbers_as_text(), while fmt() and
 * plan_check() work from the predicate as given. At run time process() either tests one id
 * directly or gathers labels or keys into a list of views and hands the whole list to the
 * predicate at once. An ordering of ids against a number is refused by plan_check(), because the
 * tested form leaves such operands as numbers.
 */
#include "traversal/step/filter/token_p.hpp"

#include <absl/container/inlined_vector.h>

#include "traversal/step/filter/labels_ids_keys.hpp"
#include "value/literal/pvalue.hpp"

namespace marrowvine::traversal::step::filter {
namespace {

using Kind = P::Kind;
using value::PValue;

// Changes numbers only; a string or any other operand comes back as it was. The spelling is that
// of script_pvalue(), so a text matches only if it is written the same way.
PValue as_text(const PValue& v) {
    if (v.as_number()) return PValue::string(value::literal::script_pvalue(v));
    return v;
}

std::string_view token_word(Token t) {
    switch (t) {
        case Token::Id: return "has_id";
        case Token::Label: return "has_label";
        default: return "has_key";
    }
}

}  // namespace

TraverserValue string_value(std::string_view text) { return TraverserValue::computed_string(text); }

// Rebuilds the predicate tree from the leaves up, handing equality_only down unchanged. With it
// set, and_(eq(5), gt(3)) becomes an eq on the text of 5 beside a gt still holding the number 3;
// without it both operands become text.
P numbers_as_text(const P& p, bool equality_only) {
    switch (p.kind()) {
        case Kind::eq:
        case Kind::neq: return P::compare(p.kind(), as_text(p.operand()));
        case Kind::within:
        case Kind::without: {
            std::vector<PValue> items;
            items.reserve(p.operands().size());
            for (const auto& o : p.operands()) items.push_back(as_text(o));
            return p.kind() == Kind::within ? P::within(std::move(items)) : P::without(std::move(items));
        }
        case Kind::lt:
        case Kind::gt:
        case Kind::lte:
        case Kind::gte:
        case Kind::starting_with:
        case Kind::not_starting_with:
        case Kind::ending_with:
        case Kind::not_ending_with:
        case Kind::containing:
        case Kind::not_containing:
            return equality_only ? p : P::compare(p.kind(), as_text(p.operand()));
        case Kind::inside:
        case Kind::outside:
        case Kind::between:
            // A range is rebuilt bound by bound, so one with a single numeric bound has just that
            // bound rewritten.
            return equality_only ? p : P::range(p.kind(), as_text(p.operands()[0]), as_text(p.operands()[1]));
        case Kind::and_: return P::and_(numbers_as_text(p.left(), equality_only), numbers_as_text(p.right(), equality_only));
        case Kind::or_: return P::or_(numbers_as_text(p.left(), equality_only), numbers_as_text(p.right(), equality_only));
        case Kind::not_: return P::not_(numbers_as_text(p.left(), equality_only));
        default: return p;  // regex, not_regex, typeOf
    }
}

// Looks for the comparisons that numbers_as_text() leaves numeric under equality_only. A number in
// eq or within does not count, since it is rewritten there.
bool orders_by_number(const P& p) {
    switch (p.kind()) {
        case Kind::lt:
        case Kind::gt:
        case Kind::lte:
        case Kind::gte: return p.operand().as_number() != nullptr;
        case Kind::inside:
        case Kind::outside:
        // One numeric bound is enough: between("a", 5) counts.
        case Kind::between: return p.operands()[0].as_number() || p.operands()[1].as_number();
        case Kind::and_:
        // A single numeric ordering anywhere in the tree makes the whole predicate count, even
        // beside branches that compare texts.
        case Kind::or_: return orders_by_number(p.left()) || orders_by_number(p.right());
        case Kind::not_: return orders_by_number(p.left());
        default: return false;
    }
}

// Writes the predicate as given, so numbers appear as numbers and not as the texts they are tested
// as.
void StepHasTokenP::fmt(std::string& out) const {
    out += token_word(token_);
    out += '(';
    value::predicate::write_predicate(out, predicate_);
    out += ')';
}

// Labels and keys pass at once, as the constructor has already turned their numeric operands into
// text. For has_id(gt(5)) the error carries the step as written and a replacement with 5 as text;
// that needs equality_only off here, or the replacement would repeat the number.
std::optional<BoxedError> StepHasTokenP::plan_check() const {
    if (token_ != Token::Id || !orders_by_number(predicate_)) return std::nullopt;
    std::string fix = "has_id(";
    value::predicate::write_predicate(fix, numbers_as_text(predicate_, false));
    fix += ')';
    return boxed(TraverserError::ValueError{error::ValueError::NumericIdComparison{text(), std::move(fix)}});
}

TResult<bool> StepHasTokenP::process(TraverserContext& ctx, const Traverser& t) const {
    const auto& g = ctx.reader();
    const auto ectx = eval_context(ctx);
    const TraverserValue& v = t.value;
    // Holds views, not copies: they point into the store or the traverser's value, so both must
    // outlast the test at the end. Up to eight fit without a heap allocation.
    absl::InlinedVector<std::string_view, 8> texts;
    switch (token_) {
        case Token::Id: {
            // Three outcomes: a failed lookup is passed on as an error, a value without an id is
            // dropped, and an id goes on to the test.
            auto id = element_id(g, v);
            if (!id) return std::unexpected(std::move(id.error()));
            if (!*id) return false;
            return test_predicate_.test_resolving(ectx, string_value(**id), PathRef::none(), false);
        }
        case Token::Label:
            if (const auto* x = v.as<value::tv::Vertex>()) {
                // A vertex the reader finds no slot for adds no label and raises no error; the
                // predicate is then tested on an empty list.
                if (const auto slot = g.vertex(x->handle)) {
                    for (std::size_t i = 0; i < slot->label_count; ++i) texts.push_back(g.vertex_label(x->handle, i));
                }
            } else if (const auto* e = v.as<value::tv::Edge>()) {
                if (const auto slot = g.edge(e->handle); slot && slot->label) texts.push_back(*slot->label);
            } else {
                return fail(TraverserError::cast_exception({"vertex", "edge"}, v));
            }
            break;
        case Token::Key:
            switch (v.kind()) {
                case value::TvKind::VertexProperty: texts.push_back(v.as<value::tv::VertexProperty>()->key.view()); break;
                case value::TvKind::EdgeProperty: texts.push_back(v.as<value::tv::EdgeProperty>()->key.view()); break;
                case value::TvKind::PathProperty:
                    texts.push_back(v.as<value::tv::PathProperty>()->payload->key.view());
                    break;
                case value::TvKind::Vertex:
                    if (const auto slot = g.vertex(v.as<value::tv::Vertex>()->handle)) {
                        for (const auto& entry : *slot->properties) texts.push_back(entry.key.view());
                    }
                    break;
                case value::TvKind::Edge:
                    // An edge may have no property map at all, which counts as having no keys.
                    if (const auto slot = g.edge(v.as<value::tv::Edge>()->handle); slot && slot->properties) {
                        for (const auto& entry : *slot->properties) texts.push_back(entry.key.view());
                    }
                    break;
                case value::TvKind::Record:
                    if (const auto& keys = v.as<value::tv::Record>()->keys) {
                        for (const auto& k : *keys) texts.push_back(k.view());
                    }
                    break;
                case value::TvKind::Object:
                    for (const auto& entry : *v.as<value::tv::Object>()->map) {
                        const TraverserValue& k = entry.key;
                        // Map keys that are neither strings nor properties are passed over without
                        // an error: a map keyed by "name" and 7 offers just "name".
                        if (const auto* c = k.as<value::tv::Computed>(); c && c->value.is_string()) {
                            texts.push_back(c->value.str().view());
                        } else if (const auto* p = k.as<value::tv::VertexProperty>()) {
                            texts.push_back(p->key.view());
                        } else if (const auto* p = k.as<value::tv::EdgeProperty>()) {
                            texts.push_back(p->key.view());
                        }
                    }
                    break;
                default:
                    return fail(TraverserError::cast_exception(
                        {"vertex", "vertexProperty", "edge", "edgeProperty", "object"}, v));
            }
            break;
    }
    // The predicate sees all the texts together, so how several labels or none are judged is
    // decided in test_set(), not here.
    return test_predicate_.test_set(ectx, std::span<const std::string_view>(texts.data(), texts.size()));
}

}  // namespace marrowvine::traversal::step::filter
