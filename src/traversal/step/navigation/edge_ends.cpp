// out_v, in_v, both_v and other_v.
#include <fmt/format.h>

#include "traversal/bulk.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace marrowvine::traversal::step::navigation {
namespace {


// The nearest vertex on a path, walking from its newest position to the root.
std::optional<VertexHandle> origin_on_path(const value::PathArena& paths, PathRef ref) {
    while (!ref.is_none()) {
        const value::PathNode* node = paths.node_if(ref);
        if (!node) break;
        if (const auto* v = node->value.as<value::tv::Vertex>()) return v->handle;
        ref = node->parent;
    }
    return std::nullopt;
}

}  // namespace

void EdgeEndStep::fmt(std::string& out) const {
    static constexpr std::string_view kTexts[] = {"out_v()", "in_v()", "both_v()", "other_v()"};
    out += kTexts[static_cast<int>(end_)];
}

TResult<EdgeEndStep::Ends> EdgeEndStep::ends(const TraverserContext& ctx, const Traverser& t) const {
    // The handle read in place (an edge's, or a property's owner).
    const auto* walked = t.value.as<value::tv::Edge>();
    const auto* owned = walked ? nullptr : t.value.as<value::tv::EdgeProperty>();
    const EdgeHandle* edge = walked ? &walked->handle : owned ? &owned->owner : nullptr;
    if (!edge) {
        return fail(TraverserError::cast_exception_str({"edge", "edgeProperty"}, std::string(value_kind_word(t.value))));
    }
    std::optional<VertexHandle> origin;
    if (end_ == End::Other) {
        // The path is read first, so a missing origin is reported even for a removed edge.
        origin = origin_on_path(ctx.paths, t.path);
        if (!origin) return fail(TraverserError::OtherVWithoutOrigin{edge_handle_text(*edge)});
    }
    const graph::TraversalGraph& g = store_of(ctx);
    Ends r;
    if (!g.is_live(*edge)) return r;
    // Only the ends asked for: each end's handle reads that vertex's generation. The slots come
    // from the walk that made the edge where it kept them, else from the edge's record.
    const bool known = walked && walked->ends_known();
    const auto source_of = [&] { return known ? g.vertex_handle_at(walked->source) : g.edge_source_at(edge->index); };
    const auto target_of = [&] { return known ? g.vertex_handle_at(walked->target) : g.edge_target_at(edge->index); };
    if (end_ == End::Out) {
        r.v[r.n++] = source_of();
        return r;
    }
    if (end_ == End::In) {
        r.v[r.n++] = target_of();
        return r;
    }
    const VertexHandle source = source_of();
    const VertexHandle target = target_of();
    switch (end_) {
        case End::Out:
        case End::In: break;
        case End::Both:
            r.v[r.n++] = source;
            r.v[r.n++] = target;
            break;
        case End::Other:
            if (*origin == source) {
                r.v[r.n++] = target;
            } else if (*origin == target) {
                r.v[r.n++] = source;
            } else {
                // Answering either end here would be a guess.
                return fail(TraverserError::QueryExecution{
                    "other_v()",
                    fmt::format("the vertex v[{}#{}] visited before edge {} is neither end of that edge, so "
                                "other_v() cannot tell which end is the other one; use out_v(), in_v() or both_v() "
                                "there",
                                origin->index, origin->generation, edge_handle_text(*edge))});
            }
            break;
    }
    return r;
}

Status EdgeEndStep::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    auto r = ends(ctx, t);
    if (!r) return std::unexpected(std::move(r.error()));
    for (std::uint8_t i = 0; i < r->n; ++i) out.emplace_back(TraverserValue::vertex(r->v[i]), t.path, t.bulk, t.sack);
    return {};
}

TResult<std::uint64_t> EdgeEndStep::count_traverser(TraverserContext& ctx, Traverser t) const {
    auto r = ends(ctx, t);
    if (!r) return std::unexpected(std::move(r.error()));
    // Before any merge every traverser stands for one; after it the bulks add up.
    if (!ctx.bulked) return r->n;
    std::uint64_t total = 0;
    for (std::uint8_t i = 0; i < r->n; ++i) {
        if (__builtin_add_overflow(total, t.bulk, &total)) return fail(bulk::overflow("count"));
    }
    return total;
}

}  // namespace marrowvine::traversal::step::navigation
