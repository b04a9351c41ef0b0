#include "traversal/step/filter/ending.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "graph/traversal_graph.hpp"
#include "value/value_type.hpp"

namespace marrowvine::traversal::step::filter {
namespace {

// Below this bulk every unit draws; from it on the share is taken at once.
constexpr std::uint64_t kDrawBulk = 100;

// The store's graph when the run may write it, else null.
graph::TraversalGraph* writable_store(TraverserContext& ctx) {
    return ctx.graph.mutable_store();
}

}  // namespace

std::string float32_text(float f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", f);
    const auto e = s.find('e');
    if (e == std::string::npos) return s;
    // Spell the shortest digits out without the exponent.
    const int exp = std::atoi(s.c_str() + e + 1);
    std::string mant = s.substr(0, e);
    const bool neg = !mant.empty() && mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    int point = 0;
    bool seen_point = false;
    for (char c : mant) {
        if (c == '.') {
            seen_point = true;
            continue;
        }
        digits += c;
        if (!seen_point) ++point;
    }
    point += exp;
    std::string out = neg ? "-" : "";
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

void StepCoin::fmt(std::string& out) const {
    out += "coin(";
    out += float32_text(p_);
    out += ')';
}

bool StepCoin::draw(TraverserContext& ctx) const {
    const std::uint32_t x = ctx.rng().next_u32();
    const float sample = static_cast<float>(x >> 8) * 0x1p-24f;
    return p_ > sample;
}

TResult<bool> StepCoin::process(TraverserContext& ctx, const Traverser&) const { return draw(ctx); }

TResult<std::uint64_t> StepCoin::surviving_bulk(TraverserContext& ctx, const Traverser& t) const {
    const std::uint64_t n = t.bulk;
    if (n < kDrawBulk) {
        std::uint64_t passed = 0;
        for (std::uint64_t i = 0; i < n; ++i) passed += draw(ctx);
        return passed;
    }
    const double share = std::round(static_cast<double>(n) * static_cast<double>(p_));
    if (!(share > 0)) return 0;
    if (share >= 18446744073709551616.0) return n;
    return std::min(static_cast<std::uint64_t>(share), n);
}

namespace {

// A value drop() cannot remove; the list is made only on that failure, not on every drop.
std::unexpected<BoxedError> not_removable(std::string actual) {
    return fail(TraverserError::cast_exception_str({"vertex", "vertexProperty", "edge", "edgeProperty"},
                                                   std::move(actual)));
}

}  // namespace

TResult<bool> StepDrop::process(TraverserContext& ctx, const Traverser& t) const {
    using value::TvKind;
    const TraverserValue& v = t.value;
    const TvKind kind = v.kind();
    if (kind != TvKind::Vertex && kind != TvKind::Edge && kind != TvKind::VertexProperty &&
        kind != TvKind::EdgeProperty) {
        return not_removable(std::string(v.kind_name()));
    }
    // What values() yields reads the stored value: a value, never the property
    // that holds it, so dropping it must not remove the property.
    const auto* vp = v.as<value::tv::VertexProperty>();
    const auto* ep = v.as<value::tv::EdgeProperty>();
    if ((vp && vp->lazy_value) || (ep && ep->lazy_value)) {
        auto stored = v.into_node_property(ctx.reader());
        if (!stored) return std::unexpected(std::move(stored.error()));
        return not_removable(std::string(value::types::value_type_name(*stored)));
    }
    graph::TraversalGraph* g = writable_store(ctx);
    if (!g) {
        return fail(TraverserError::Graph{
            error::GraphError::InvalidElementState{"Cannot mutate immutable graph reference"}});
    }
    // Made where the store's call returns it: a result made empty first and assigned would be
    // cleared byte by byte on every drop, the error it has room for being large.
    graph::GraphResult<void> done = [&]() -> graph::GraphResult<void> {
        switch (kind) {
            case TvKind::Vertex: return g->drop_vertex(v.as<value::tv::Vertex>()->handle);
            case TvKind::Edge: return g->drop_edge(v.as<value::tv::Edge>()->handle);
            case TvKind::VertexProperty: {
                const auto* p = v.as<value::tv::VertexProperty>();
                return g->drop_vertex_property(p->owner, p->key.view());
            }
            default: {
                const auto* p = v.as<value::tv::EdgeProperty>();
                return g->drop_edge_property(p->owner, p->key.view());
            }
        }
    }();
    if (!done) return fail(TraverserError::Graph{std::move(done.error())});
    return false;
}

}  // namespace marrowvine::traversal::step::filter
