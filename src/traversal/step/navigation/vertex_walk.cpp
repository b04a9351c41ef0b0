// out, in, both, out_e, in_e and both_e.
#include <algorithm>

#include <fmt/format.h>

#include "base/prefetch.hpp"
#include "base/internal_fault.hpp"
#include "graph/huge_array.hpp"
#include "traversal/bulk.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::step::navigation {
namespace {

using graph::AdjEntry;
using graph::AdjRange;
using graph::TraversalGraph;


BoxedError not_a_vertex(const TraverserValue& v) {
    return boxed(TraverserError::cast_exception_str({"vertex", "vertexProperty", "computed (linked to vertex)"},
                                                    std::string(value_kind_word(v))));
}

using LabelTest = EdgeLabelTest;

// How many neighbours a walk fetches (slots, then property maps) before visiting them.
constexpr std::size_t kWalkBatch = 16;

// Room for `need` traversers in `out`, grown geometrically; the new room is faulted in by the
// walk's writes, in huge pages where it is large. Kept out of the walk's loop.
[[gnu::noinline]] void grow(std::vector<Traverser>& out, std::size_t need) {
    out.reserve(std::max(need, out.capacity() * 2));
    graph::huge_pages::advise_huge(out.data() + out.size(), (out.capacity() - out.size()) * sizeof(Traverser));
}

// The ends of one range that pass the test, at most `cap` of them, as traversers: vertex
// traversers of the entries' other ends, or edge traversers of their edges. The handles'
// generations lie anywhere in the store (edges in creation order): a block of them is read in
// a tight loop first, so the misses overlap instead of waiting on the traverser writes between them.
// An edge traverser keeps its ends' slots: the start's and the entry's other end, `outgoing`
// telling which is the source.
template <bool kEdges>
std::size_t emit_ends(const TraversalGraph& g, AdjRange range, LabelTest& test, const Traverser& t,
                      std::vector<Traverser>& out, std::size_t cap, std::uint32_t start = 0, bool outgoing = false) {
    if (test.none() || cap == 0) return 0;
    const std::size_t n = range.size();
    if (test.all()) {
        // Grow geometrically: an exact reserve per traverser would copy the batch each time.
        const std::size_t need = out.size() + std::min(n, cap);
        if (need > out.capacity()) grow(out, need);
    }
    std::uint32_t slots[kWalkBatch];
    std::uint32_t others[kEdges ? kWalkBatch : 1];
    std::uint32_t generations[kWalkBatch];
    std::size_t made = 0;
    for (std::size_t b = 0; b < n && made < cap; b += kWalkBatch) {
        const std::size_t end = std::min(n, b + kWalkBatch);
        std::size_t k = 0;
        for (std::size_t i = b; i < end && made + k < cap; ++i) {
            if (test.all() || test.pass(range[i])) {
                if constexpr (kEdges) others[k] = range[i].other;
                slots[k++] = kEdges ? range[i].edge : range[i].other;
            }
        }
        made += k;
        for (std::size_t j = 0; j < k; ++j) {
            generations[j] = kEdges ? g.edge_generation(slots[j]) : g.vertex_generation(slots[j]);
        }
        for (std::size_t j = 0; j < k; ++j) {
            if constexpr (kEdges) {
                const EdgeHandle edge{slots[j], generations[j]};
                out.emplace_back(outgoing ? TraverserValue::edge(edge, start, others[j])
                                          : TraverserValue::edge(edge, others[j], start),
                                 t.path, t.bulk, t.sack);
            } else {
                out.emplace_back(TraverserValue::vertex(VertexHandle{slots[j], generations[j]}), t.path, t.bulk, t.sack);
            }
        }
    }
    return made;
}

std::size_t emit_vertices(const TraversalGraph& g, AdjRange range, LabelTest& test, const Traverser& t,
                          std::vector<Traverser>& out, std::size_t cap = SIZE_MAX) {
    return emit_ends<false>(g, range, test, t, out, cap);
}

std::size_t emit_edges(const TraversalGraph& g, AdjRange range, LabelTest& test, const Traverser& t,
                       std::vector<Traverser>& out, std::uint32_t start, bool outgoing, std::size_t cap = SIZE_MAX) {
    return emit_ends<true>(g, range, test, t, out, cap, start, outgoing);
}

}  // namespace

bool KeptLabelNumbers::find(const graph::LabelTable& table, const LabelList& labels, FoundLabels& out,
                            std::uint32_t before) const {
    if (labels.size() > FoundLabels::kMost) return false;
    const std::uint64_t stamp = table.stamp();
    const std::uint32_t size = table.size();
    // Found by text: the first run on this table, one after the table grew, or a reader
    // that met a write.
    out.stamp = stamp;
    out.size = size;
    out.count = 0;
    for (const auto& text : labels) {
        const auto number = table.find(text);
        if (number && !out.listed(*number)) out.numbers[out.count++] = *number;
    }
    std::uint32_t expected = before;
    if ((expected & 1) == 0 &&
        sequence_.compare_exchange_strong(expected, expected + 1, std::memory_order_relaxed)) {
        std::atomic_thread_fence(std::memory_order_release);
        stamp_.store(stamp, std::memory_order_relaxed);
        size_.store(size, std::memory_order_relaxed);
        count_.store(out.count, std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < out.count; ++i) numbers_[i].store(out.numbers[i], std::memory_order_relaxed);
        sequence_.store(expected + 2, std::memory_order_release);
    }
    return true;
}

void KeptLabelNumbers::forget() {
    // Only while no run reads the step (the optimizer changes a list before any run).
    sequence_.fetch_add(2, std::memory_order_relaxed);
    stamp_.store(0, std::memory_order_relaxed);
}

std::optional<VertexHandle> start_of(const TraverserValue& v) {
    if (const auto* x = v.as<value::tv::Vertex>()) return x->handle;
    if (const auto* p = v.as<value::tv::VertexProperty>()) return p->owner;
    if (const auto* c = v.as<value::tv::Computed>(); c && c->has_source()) return c->source_vertex;
    return std::nullopt;
}

const graph::TraversalGraph& store_of(const TraverserContext& ctx) {
    if (const auto* g = ctx.graph.store()) return *g;
    throw InternalFault("navigation steps need the store's graph");
}

std::string edge_handle_text(EdgeHandle h) { return fmt::format("e[{}#{}]", h.index, h.generation); }

TResult<std::uint64_t> NavigationStep::count(TraverserContext& ctx, const TraverserValue& value) const {
    return count_traverser(ctx, Traverser(value, PathRef::none(), 1, ctx.initial_sack));
}

std::string_view VertexWalkStep::word() const {
    static constexpr std::string_view kWords[2][3] = {{"out", "in", "both"}, {"out_e", "in_e", "both_e"}};
    return kWords[static_cast<int>(yield_)][static_cast<int>(walk_)];
}

void VertexWalkStep::fmt(std::string& out) const {
    out += word();
    out += '(';
    if (labels_ && labels_->empty()) {
        // A present empty list lets nothing through, unlike no list at all.
        out += "[]";
    } else if (labels_) {
        std::vector<std::string> items;
        items.reserve(std::min<std::size_t>(labels_->size(), 16));
        for (std::size_t i = 0; i < labels_->size() && i < 16; ++i) items.push_back(value::literal::script_string((*labels_)[i]));
        out += value::literal::join_cut(items, labels_->size());
    }
    out += ')';
}

Status VertexWalkStep::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    const auto start = start_of(t.value);
    if (!start) return fail(not_a_vertex(t.value));
    const TraversalGraph& g = store_of(ctx);
    if (!g.is_live(*start)) return {};
    LabelTest test(g, *this);
    const AdjRange outs = g.out_edges_at(start->index);
    const AdjRange ins = g.in_edges_at(start->index);
    if (yield_ == Yield::Vertex) {
        if (walk_ != Walk::In) emit_vertices(g, outs, test, t, out);
        if (walk_ != Walk::Out) emit_vertices(g, ins, test, t, out);
    } else {
        // both_e gives the incoming edges first, both() the outgoing neighbours first.
        if (walk_ != Walk::Out) emit_edges(g, ins, test, t, out, start->index, false);
        if (walk_ != Walk::In) emit_edges(g, outs, test, t, out, start->index, true);
    }
    return {};
}

Status VertexWalkStep::leading_outputs(TraverserContext& ctx, const Traverser& t, std::vector<Traverser>& out,
                                       std::uint64_t n, std::uint64_t& whole) const {
    whole = 0;
    const auto start = start_of(t.value);
    if (!start) return fail(not_a_vertex(t.value));
    const TraversalGraph& g = store_of(ctx);
    if (!g.is_live(*start)) return {};
    LabelTest test(g, *this);
    whole = passing_at(g, start->index, test);
    std::size_t left = std::size_t(std::min<std::uint64_t>(n, whole));
    // In the order process() gives them: both() its outgoing neighbours first, both_e() its incoming edges.
    const bool out_first = yield_ == Yield::Vertex;
    const AdjRange first = out_first ? g.out_edges_at(start->index) : g.in_edges_at(start->index);
    const AdjRange second = out_first ? g.in_edges_at(start->index) : g.out_edges_at(start->index);
    const bool walks_first = out_first ? walk_ != Walk::In : walk_ != Walk::Out;
    const bool walks_second = out_first ? walk_ != Walk::Out : walk_ != Walk::In;
    const auto emit = [&](AdjRange range, bool outgoing) {
        left -= yield_ == Yield::Vertex ? emit_vertices(g, range, test, t, out, left)
                                        : emit_edges(g, range, test, t, out, start->index, outgoing, left);
    };
    if (walks_first && left) emit(first, out_first);
    if (walks_second && left) emit(second, !out_first);
    return {};
}

Status VertexWalkStep::visit_vertices(TraverserContext& ctx, const Traverser& t,
                                      absl::FunctionRef<void(std::uint32_t)> visit, bool fetch) const {
    if (yield_ != Yield::Vertex) throw InternalFault("visit_vertices on a step yielding edges");
    const auto start = start_of(t.value);
    if (!start) return fail(not_a_vertex(t.value));
    const TraversalGraph& g = store_of(ctx);
    if (!g.is_live(*start)) return {};
    LabelTest test(g, *this);
    if (test.none()) return {};
    if (!fetch) {
        visit_ends_at(g, start->index, test, visit);
        return {};
    }
    // The neighbours lie anywhere in the slot array: their slots, and the property maps behind
    // them, are fetched a few entries ahead.
    const auto& slots = g.slots();
    const auto each = [&](AdjRange range) {
        const std::size_t n = range.size();
        // In batches: start every slot load, then every map load, then visit, so the misses of a
        // batch overlap instead of following one another (most lists are shorter than a batch).
        for (std::size_t b = 0; b < n; b += kWalkBatch) {
            const std::size_t end = std::min(n, b + kWalkBatch);
            for (std::size_t i = b; i < end; ++i) {
                // A slot may straddle two lines: the map pointer's and the occupancy flag's (its last bytes).
                const auto& ahead = slots.vertex(range[i].other);
                base::prefetch(&ahead.properties);
                base::prefetch(reinterpret_cast<const char*>(&ahead) + 72);
            }
            for (std::size_t i = b; i < end; ++i) {
                if (const auto* props = slots.vertex(range[i].other).properties.get()) {
                    // A one-entry map's key number and value end within its first 72 bytes.
                    base::prefetch(props);
                    base::prefetch(reinterpret_cast<const char*>(props) + 71);
                }
            }
            for (std::size_t i = b; i < end; ++i) {
                const AdjEntry& e = range[i];
                if (test.all() || test.pass(e)) visit(e.other);
            }
        }
    };
    if (walk_ != Walk::In) each(g.out_edges_at(start->index));
    if (walk_ != Walk::Out) each(g.in_edges_at(start->index));
    return {};
}

// The test reads the arrays of the graph it was made for, which is `g`.
std::uint64_t VertexWalkStep::passing_at(const graph::TraversalGraph&, std::uint32_t slot, EdgeLabelTest& test) const {
    return test.passing_at(slot, walk_ != Walk::In, walk_ != Walk::Out);
}

std::optional<std::uint64_t> VertexWalkStep::all_ends_of(const graph::TraversalGraph& g,
                                                        std::span<const Traverser> in) const {
    if (labels_) return std::nullopt;
    const bool out = walk_ != Walk::In;
    const bool ins = walk_ != Walk::Out;
    std::uint64_t n = 0;
    for (const Traverser& t : in) {
        const auto start = start_of(t.value);
        if (!start) return std::nullopt;
        if (!g.is_live(*start)) continue;
        if (out) n += g.out_edges_at(start->index).size();
        if (ins) n += g.in_edges_at(start->index).size();
    }
    return n;
}

std::uint64_t VertexWalkStep::passing_over(const graph::TraversalGraph& g, std::span<const VertexHandle> starts,
                                           EdgeLabelTest& test) const {
    // No fetching ahead: the starts' slots were read a moment ago, when they were found.
    const auto& slots = g.slots();
    const bool out = walk_ != Walk::In;
    const bool in = walk_ != Walk::Out;
    std::uint64_t n = 0;
    if (test.all()) {
        // Only the lists' lengths, which the slots hold.
        for (const VertexHandle h : starts) {
            if (out) n += slots.out_edges(h.index).size();
            if (in) n += slots.in_edges(h.index).size();
        }
        return n;
    }
    for (const VertexHandle h : starts) n += passing_at(g, h.index, test);
    return n;
}

void VertexWalkStep::prefetch_entries_at(const graph::TraversalGraph& g, std::uint32_t slot) const {
    const auto ask = [](AdjRange range) {
        if (range.empty()) return;
        const char* p = reinterpret_cast<const char*>(range.data());
        base::prefetch(p);
        base::prefetch(p + range.size() * sizeof(graph::AdjEntry) - 1);
    };
    if (walk_ != Walk::In) ask(g.out_edges_at(slot));
    if (walk_ != Walk::Out) ask(g.in_edges_at(slot));
}

TResult<std::uint64_t> VertexWalkStep::passing_edges(const TraverserContext& ctx, const TraverserValue& v) const {
    const auto start = start_of(v);
    if (!start) return fail(not_a_vertex(v));
    const TraversalGraph& g = store_of(ctx);
    if (!g.is_live(*start)) return 0;
    LabelTest test(g, *this);
    return passing_at(g, start->index, test);
}

TResult<std::uint64_t> VertexWalkStep::count_traverser(TraverserContext& ctx, Traverser t) const {
    auto n = passing_edges(ctx, t.value);
    if (!n) return n;
    std::uint64_t total;
    if (__builtin_mul_overflow(*n, t.bulk, &total)) return fail(bulk::overflow(std::string(word())));
    return total;
}

}  // namespace marrowvine::traversal::step::navigation
