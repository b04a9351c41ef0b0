// The one-hop navigation steps: from a vertex to its neighbours or incident
// edges (out, in, both, out_e, in_e, both_e), and from an edge to its ends
// (out_v, in_v, both_v, other_v). They walk the store's per-vertex edge arrays
// in place, newest edge first, and answer a following count() without making
// traversers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/functional/function_ref.h>

#include "graph/traversal_graph.hpp"
#include "traversal/step/navigation/label_numbers.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::step::navigation {

// The store the run reads. Navigation needs the adjacency arrays, which only
// the store's own graph has.
const graph::TraversalGraph& store_of(const TraverserContext& ctx);

// The text of an edge handle in messages: "e[slot#generation]".
std::string edge_handle_text(EdgeHandle h);

// What the navigation steps share: they count without making traversers.
class NavigationStep : public GraphStepFlatMap {
 public:
    // One traverser of bulk 1 without a path.
    TResult<std::uint64_t> count(TraverserContext& ctx, const TraverserValue& value) const override;
    bool navigates_adjacency() const override { return true; }
};

enum class Walk : std::uint8_t { Out, In, Both };
enum class Yield : std::uint8_t { Vertex, Edge };

// The vertex a value stands on: a vertex, the owner of a vertex property, or
// the source vertex of a computed value; none for a value of another kind.
std::optional<graph::VertexHandle> start_of(const TraverserValue& v);

// Whether a label is in a list, by the store's label number: each number's
// verdict is found once by name and then compared as a number.
class LabelVerdicts {
 public:
    explicit LabelVerdicts(const LabelList& labels) : labels_(labels) {}

    // `name()` gives the label's text the first time its number is met.
    template <class Name>
    bool listed(std::uint32_t number, Name name) {
        for (std::uint32_t i = 0; i < n_; ++i) {
            if (seen_[i] == number) return verdict_[i];
        }
        const std::string_view text = name();
        bool ok = false;
        for (const auto& want : labels_) {
            if (want == text) {
                ok = true;
                break;
            }
        }
        if (n_ < kCache) {
            seen_[n_] = number;
            verdict_[n_++] = ok;
        }
        return ok;
    }

 private:
    static constexpr std::uint32_t kCache = 8;
    const LabelList& labels_;
    std::uint32_t seen_[kCache];
    bool verdict_[kCache];
    std::uint32_t n_ = 0;
};

// has_label on vertices of the store by their label bytes: each byte's verdict is found
// once and then read from a table, so a test of many vertices costs one load of a byte
// each; a vertex whose byte sends to its tag (several labels, a wide number) is asked
// through the tag and the slot every time. Without a list, any label passes.
class VertexLabelTest {
 public:
    VertexLabelTest(const graph::TraversalGraph& g, const LabelList* labels)
        : g_(g), labels_(labels), verdicts_(labels ? *labels : kNoLabels) {
        std::memset(by_byte_, kUnknown, sizeof by_byte_);
        by_byte_[graph::kByteVacant] = kFails;
        by_byte_[graph::kByteUnlabelled] = kFails;
    }
    // The test of a label filter (label_test() holds); a has_label step's numbers, kept across
    // its traversers, decide every byte below the table's size from the start.
    VertexLabelTest(const graph::TraversalGraph& g, const GraphStepFilter& f);

    // For an occupied slot (a vacant one fails).
    [[gnu::always_inline]] bool pass(std::uint32_t slot) {
        const std::uint8_t byte = g_.slots().vertex_label_byte(slot);
        const std::uint8_t verdict = by_byte_[byte];
        if (verdict != kUnknown) [[likely]]
            return verdict == kPasses;
        return pass_slow(slot, byte);
    }

 private:
    static constexpr std::uint8_t kUnknown = 0, kFails = 1, kPasses = 2;

    [[gnu::noinline]] bool pass_slow(std::uint32_t slot, std::uint8_t byte) {
        const bool ok = g_.any_vertex_label(slot, [&](std::uint32_t number) {
            if (!labels_) return true;
            if (found_.decides(number)) return found_.listed(number);
            return verdicts_.listed(number, [&] { return g_.label_text(number); });
        });
        if (byte != graph::kByteReadTag) by_byte_[byte] = ok ? kPasses : kFails;
        return ok;
    }

    static inline const LabelList kNoLabels{};
    const graph::TraversalGraph& g_;
    const LabelList* labels_;
    LabelVerdicts verdicts_;
    FoundLabels found_;  // decides nothing unless a step's numbers were found
    std::uint8_t by_byte_[256];
};

class VertexWalkStep;

// The label test of one walk, on the label tags the adjacency entries hold: the verdict
// of each of the first label numbers is found once and then read from a table by the tag,
// so a walk over many entries tests each with one load. The table is small because a
// test is made for every traverser a walk starts from.
class EdgeLabelTest {
 public:
    EdgeLabelTest(const graph::TraversalGraph& g, const std::optional<LabelList>& labels)
        : g_(g), labels_(labels), verdicts_(labels ? *labels : kNoLabels) {
        // A walk without labels never asks (callers test all() first), and one is made per
        // traverser: its table is cleared only when it can be read.
        if (labels_) std::memset(by_tag_, 0, sizeof by_tag_);
    }
    // The same with the step's label numbers, kept across traversers: every tag below the
    // table's size is decided from the start and no text is compared.
    inline EdgeLabelTest(const graph::TraversalGraph& g, const VertexWalkStep& w);

    bool all() const { return !labels_; }
    bool none() const { return labels_ && labels_->empty(); }
    // The entries of `range` that pass: the ends a walk makes along it.
    std::uint64_t passing(graph::AdjRange range) {
        if (all()) return range.size();
        if (none()) return 0;
        std::uint64_t n = 0;
        for (const graph::AdjEntry& e : range) n += pass(e);
        return n;
    }
    // The entries of the arrays of the vertex in `slot` that pass, out-entries where `outs` and
    // in-entries where `ins`: every count of a walk's ends from one vertex is this one.
    std::uint64_t passing_at(std::uint32_t slot, bool outs, bool ins) {
        if (counts_) return counted_at(slot, outs, ins);
        return (outs ? passing(g_.out_edges_at(slot)) : 0) + (ins ? passing(g_.in_edges_at(slot)) : 0);
    }
    // From here on passing_at() reads the kept label degrees `counts` (which the caller keeps
    // alive) instead of the entries, where every label the test passes has a column there and
    // they stand for the graph as it is; false, changing nothing, otherwise. A test made with
    // the step's label numbers only: the numbers say which labels pass.
    bool take_counts(const graph::EdgeLabelDegrees& counts) {
        if (!labels_ || found_.size == 0 || counts.size() != g_.vertex_slot_count()) return false;
        std::uint8_t columns[FoundLabels::kMost];
        std::uint32_t n = 0;
        for (std::uint32_t i = 0; i < found_.count; ++i) {
            const std::optional<std::uint32_t> c = counts.column(found_.numbers[i]);
            if (!c) return false;
            // A label named twice passes its edges once.
            if (std::find(columns, columns + n, *c) == columns + n) columns[n++] = std::uint8_t(*c);
        }
        std::copy(columns, columns + n, columns_);
        columns_taken_ = n;
        counts_ = &counts;
        return true;
    }
    [[gnu::always_inline]] bool pass(const graph::AdjEntry& e) {
        if (e.label < kTabled) [[likely]] {
            const std::uint8_t verdict = by_tag_[e.label];
            if (verdict != kUnknown) [[likely]]
                return verdict == kPasses;
        }
        return pass_slow(e);
    }

 private:
    static constexpr std::uint8_t kUnknown = 0, kFails = 1, kPasses = 2;
    static constexpr std::uint8_t kTabled = 32;
    static_assert(kTabled < graph::kAdjNoLabel);

    [[gnu::noinline]] std::uint64_t counted_at(std::uint32_t slot, bool outs, bool ins) const {
        const std::size_t row = std::size_t{slot} * counts_->width;
        std::uint64_t n = 0;
        for (std::uint32_t i = 0; i < columns_taken_; ++i) {
            if (outs) n += counts_->out[row + columns_[i]];
            if (ins) n += counts_->in[row + columns_[i]];
        }
        return n;
    }

    // A tag met for the first time, or one past the table.
    [[gnu::noinline]] bool pass_slow(const graph::AdjEntry& e) {
        const std::uint32_t label = g_.entry_label(e);
        if (label == graph::kNoLabel) return false;
        const bool ok = found_.decides(label) ? found_.listed(label)
                                              : verdicts_.listed(label, [&] { return g_.edge_label_text(label); });
        if (e.label < kTabled) by_tag_[e.label] = ok ? kPasses : kFails;
        return ok;
    }

    static inline const LabelList kNoLabels{};
    const graph::TraversalGraph& g_;
    const std::optional<LabelList>& labels_;
    LabelVerdicts verdicts_;
    FoundLabels found_;  // decides nothing unless the step's numbers were found
    std::uint8_t by_tag_[kTabled];
    const graph::EdgeLabelDegrees* counts_ = nullptr;  // see take_counts()
    std::uint8_t columns_[FoundLabels::kMost];
    std::uint32_t columns_taken_ = 0;
};

// out, in, both, out_e, in_e and both_e: one label list, one walk.
class VertexWalkStep : public NavigationStep {
 public:
    VertexWalkStep(Walk walk, Yield yield, std::optional<LabelList> labels)
        : walk_(walk), yield_(yield), labels_(std::move(labels)) {}

    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    TResult<std::uint64_t> count_traverser(TraverserContext& ctx, Traverser t) const override;
    const std::optional<LabelList>* labels() const override { return &labels_; }
    const VertexWalkStep* as_vertex_walk() const override { return this; }
    bool keeps_no_run_state() const override { return true; }
    void set_labels(std::optional<LabelList> labels) override {
        // The optimizer always hands a list; an absent one would widen the step.
        labels_ = labels ? std::move(labels) : LabelList{};
        kept_labels_.forget();
    }
    // The step word: "out", "in_e", ...
    std::string_view word() const;
    bool yields_vertices() const { return yield_ == Yield::Vertex; }
    std::optional<ElementKind> navigates_to() const override {
        return yields_vertices() ? ElementKind::Vertex : ElementKind::Edge;
    }
    // Reads the edges it walks, and the vertices at their far ends when it yields those.
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Read, ElementKind::Edge)) ||
               (yields_vertices() && visit(data_access(error::ActionKind::Read, ElementKind::Vertex)));
    }
    Walk walk() const { return walk_; }

    // The first `n` outputs `process` would give for `t`, appended to `out`, with the
    // number it would give in all (`whole`, counted without making them); fails as
    // `process` fails.
    Status leading_outputs(TraverserContext& ctx, const Traverser& t, std::vector<Traverser>& out, std::uint64_t n,
                           std::uint64_t& whole) const;
    // Walks as `process` does for a step yielding vertices, handing each
    // vertex slot it would append to `visit` instead; fails as `process` fails.
    // The visitor is borrowed for the call: nothing is copied or allocated. With `fetch`, each
    // vertex's slot and property map are fetched a few ahead of its visit (a visitor that reads
    // neither, as one reading ids or a column, fetches what it reads itself).
    Status visit_vertices(TraverserContext& ctx, const Traverser& t, absl::FunctionRef<void(std::uint32_t)> visit,
                          bool fetch = true) const;
    // The vertex slots visit_vertices hands on without `fetch`, of the live vertex in `start`
    // of `g`, under `test` (made for this step and `g`, kept across starts): inlined into a
    // caller that walks many starts, so that no call is made per end.
    template <class Visit>
    void visit_ends_at(const graph::TraversalGraph& g, std::uint32_t start, EdgeLabelTest& test, Visit&& visit) const {
        if (test.none()) return;
        const auto each = [&](graph::AdjRange range) {
            for (const graph::AdjEntry& e : range) {
                if (test.all() || test.pass(e)) visit(e.other);
            }
        };
        if (walk_ != Walk::In) each(g.out_edges_at(start));
        if (walk_ != Walk::Out) each(g.in_edges_at(start));
    }
    // The slots of the ends `process` makes for the live vertex in `start` of `g`, in its order
    // (a neighbour's slot for a walk to vertices, an edge's for one to edges), under `test` (made
    // for this step and `g`): no handle is made, so no end's generation is read.
    template <class Visit>
    void visit_end_slots_at(const graph::TraversalGraph& g, std::uint32_t start, EdgeLabelTest& test,
                            Visit&& visit) const {
        if (test.none()) return;
        const bool edges = yield_ == Yield::Edge;
        const auto each = [&](graph::AdjRange range) {
            for (const graph::AdjEntry& e : range) {
                if (test.all() || test.pass(e)) visit(edges ? e.edge : e.other);
            }
        };
        // both_e gives the incoming edges first, both() the outgoing neighbours first.
        if (!edges && walk_ != Walk::In) each(g.out_edges_at(start));
        if (walk_ != Walk::Out) each(g.in_edges_at(start));
        if (edges && walk_ != Walk::In) each(g.out_edges_at(start));
    }
    // How many ends process() makes for the traversers of `in`, where the walk passes every label:
    // the lengths of their live vertices' edge arrays. None where it tests labels (the arrays'
    // entries would have to be read twice) or where an input is not a vertex.
    std::optional<std::uint64_t> all_ends_of(const graph::TraversalGraph& g, std::span<const Traverser> in) const;
    // The edges of a live vertex slot that pass this step's label test, both
    // lists counted for both() and both_e(): what `count` answers for the vertex.
    std::uint64_t passing_at(const graph::TraversalGraph& g, std::uint32_t slot, EdgeLabelTest& test) const;
    // passing_at() summed over live vertices whose slots were just read (found by id), in one loop.
    std::uint64_t passing_over(const graph::TraversalGraph& g, std::span<const VertexHandle> starts,
                               EdgeLabelTest& test) const;
    // Asks for the edge entries passing_at() reads to test their labels.
    void prefetch_entries_at(const graph::TraversalGraph& g, std::uint32_t slot) const;
    const std::optional<LabelList>& label_list() const { return labels_; }
    // The numbers of the label list in `g`'s table (see KeptLabelNumbers); false without a
    // list or for one too long to keep.
    bool found_labels(const graph::TraversalGraph& g, FoundLabels& out) const {
        return labels_ && kept_labels_.get(g.label_table(), *labels_, out);
    }

 protected:
    // The number of edges of the start vertex that pass the label test, both
    // lists counted for both() and both_e().
    TResult<std::uint64_t> passing_edges(const TraverserContext& ctx, const TraverserValue& v) const;

 private:
    Walk walk_;
    Yield yield_;
    std::optional<LabelList> labels_;
    KeptLabelNumbers kept_labels_;
};

EdgeLabelTest::EdgeLabelTest(const graph::TraversalGraph& g, const VertexWalkStep& w)
    : EdgeLabelTest(g, w.label_list()) {
    if (!labels_ || !w.found_labels(g, found_)) return;
    const std::uint32_t decided = found_.size < kTabled ? found_.size : kTabled;
    std::memset(by_tag_, kFails, decided);
    for (std::uint32_t i = 0; i < found_.count; ++i) {
        if (found_.numbers[i] < kTabled) by_tag_[found_.numbers[i]] = kPasses;
    }
}

template <Walk W, Yield Y>
class VertexWalk final : public VertexWalkStep {
 public:
    explicit VertexWalk(std::optional<LabelList> labels = std::nullopt)
        : VertexWalkStep(W, Y, std::move(labels)) {}
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<VertexWalk>(*this); }
};

using StepOut = VertexWalk<Walk::Out, Yield::Vertex>;
using StepIn = VertexWalk<Walk::In, Yield::Vertex>;
using StepBoth = VertexWalk<Walk::Both, Yield::Vertex>;
using StepOutE = VertexWalk<Walk::Out, Yield::Edge>;
using StepInE = VertexWalk<Walk::In, Yield::Edge>;
using StepBothE = VertexWalk<Walk::Both, Yield::Edge>;

enum class End : std::uint8_t { Out, In, Both, Other };

// out_v, in_v, both_v and other_v: no fields, no labels.
class EdgeEndStep : public NavigationStep {
 public:
    explicit EdgeEndStep(End end) : end_(end) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    TResult<std::uint64_t> count_traverser(TraverserContext& ctx, Traverser t) const override;
    void set_labels(std::optional<LabelList>) override {}
    std::optional<ElementKind> navigates_to() const override { return ElementKind::Vertex; }
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Read, ElementKind::Vertex));
    }
    PathRequirement path_requirement() const override {
        return end_ == End::Other ? PathRequirement::full() : PathRequirement::none();
    }
    End end() const { return end_; }
    const EdgeEndStep* as_edge_end() const override { return this; }
    bool keeps_no_run_state() const override { return true; }

 private:
    // The ends `process` yields for one traverser, at most two, in order.
    struct Ends {
        VertexHandle v[2];
        std::uint8_t n = 0;
    };
    TResult<Ends> ends(const TraverserContext& ctx, const Traverser& t) const;

    End end_;
};

template <End X>
class EdgeEnd final : public EdgeEndStep {
 public:
    EdgeEnd() : EdgeEndStep(X) {}
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<EdgeEnd>(); }
};

using StepOutV = EdgeEnd<End::Out>;
using StepInV = EdgeEnd<End::In>;
using StepBothV = EdgeEnd<End::Both>;
using StepOtherV = EdgeEnd<End::Other>;

}  // namespace marrowvine::traversal::step::navigation
