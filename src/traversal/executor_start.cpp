// The start steps v() and e(): scans by ids, by labels or of every element,
// seeding by incoming traversers, and the answers from label statistics for a
// start step marked count-only or group-count-by-label.
#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>

#include <absl/container/flat_hash_set.h>
#include <tsl/ordered_map.h>

#include "base/internal_fault.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_block.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::executor {
namespace {

using HandleSet = absl::flat_hash_set<VertexHandle, graph::HandleHash>;

// Below this many ids a list is looked up id by id: the batch's fetching ahead has nothing to overlap.
constexpr std::size_t kBatchLookups = 12;

// The live vertices a list of ids names, in the list's order (an id named twice, twice), handed
// to `visit` a block at a time; `visit` returns false to stop. The store's graph looks a long list
// up as one batch.
template <class Visit>
void for_each_listed_block(const TraverserContext& ctx, const IdList& ids, Visit&& visit) {
    if (const auto* store = ctx.graph.store(); store && ids.size() >= kBatchLookups) {
        store->find_vertices(ids.views(), visit);
        return;
    }
    graph::VertexBlock<64> block;
    for (const std::string_view id : ids) {
        auto h = ctx.graph.vertex_by_id(id);
        if (h && !block.put(*h, visit)) return;
    }
    block.flush(visit);
}
// The same a vertex at a time.
template <class Visit>
void for_each_listed_vertex(const TraverserContext& ctx, const IdList& ids, Visit&& visit) {
    for_each_listed_block(ctx, ids, [&](std::span<const VertexHandle> block) {
        for (const VertexHandle h : block)
            if (!visit(h)) return false;
        return true;
    });
}
// A label's members given to `visit` in the label index's order (false to stop). They are read where
// they are when nothing can change them meanwhile: a run under a shared reference, or a reader that
// runs no later steps in between (`steady`); otherwise they are copied first, so a step that adds or
// drops a member cannot move the set under the walk.
template <class H, class Visit>
void for_each_label_member(const TraverserContext& ctx, std::string_view label, bool steady, Visit&& visit) {
    const graph::TraversalGraph* store = ctx.graph.store();
    if (store && (!ctx.graph.writable() || steady)) {
        if constexpr (std::is_same_v<H, VertexHandle>) {
            for (VertexHandle h : store->vertices_by_label(label)) {
                if (!visit(h)) return;
            }
        } else {
            for (EdgeHandle h : store->edges_by_label(label)) {
                if (!visit(h)) return;
            }
        }
        return;
    }
    if constexpr (std::is_same_v<H, VertexHandle>) {
        for (VertexHandle h : ctx.graph.vertices_with_label(label)) {
            if (!visit(h)) return;
        }
    } else {
        for (EdgeHandle h : ctx.graph.edges_with_label(label)) {
            if (!visit(h)) return;
        }
    }
}

using LabelCounts = std::vector<std::pair<std::string, std::uint64_t>>;

// The graph's label statistics: kept by the store when the run reads one,
// otherwise counted from the run graph's own answers.
class Statistics {
 public:
    explicit Statistics(const RunGraph& g) : g_(g) {
        if (const auto* tg = g.store()) stats_ = &tg->statistics();
    }
    std::uint64_t vertex_label_count(std::string_view l) const {
        return stats_ ? stats_->vertex_label_count(l) : g_.vertex_label_count(l);
    }
    std::uint64_t edge_label_count(std::string_view l) const {
        return stats_ ? stats_->edge_label_count(l) : g_.edge_label_count(l);
    }
    LabelCounts edge_label_counts() const {
        if (stats_) return stats_->edge_label_counts();
        graph::CountMap m;
        g_.for_each_edge([&](EdgeHandle h) {
            if (auto e = g_.reader().edge(h); e && e->label) graph::statistics::increment(m, *e->label);
            return true;
        });
        return graph::statistics::sorted(m);
    }
    LabelCounts primary_vertex_label_counts() const {
        if (stats_) return stats_->primary_vertex_label_counts();
        graph::CountMap m;
        g_.for_each_vertex([&](VertexHandle h) {
            if (auto v = g_.reader().vertex(h); v && v->label_count > 0) {
                graph::statistics::increment(m, g_.reader().vertex_label(h, 0));
            }
            return true;
        });
        return graph::statistics::sorted(m);
    }

 private:
    const RunGraph& g_;
    const graph::GraphStatistics* stats_ = nullptr;
};

bool listed(const LabelList& labels, std::string_view label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Whether a live vertex carries one of the labels, at any position.
bool vertex_carries(const value::GraphReader& r, VertexHandle h, const LabelList& labels) {
    auto v = r.vertex(h);
    if (!v) return false;
    for (std::size_t i = 0; i < v->label_count; ++i) {
        if (listed(labels, r.vertex_label(h, i))) return true;
    }
    return false;
}

// vertex_carries() for the vertices one scan finds: where the run reads the store, by their label
// bytes, each byte's verdict found by text once per scan (a label given meanwhile gets a byte of
// its own, found when first met).
class CarriesLabels {
 public:
    CarriesLabels(const TraverserContext& ctx, const LabelList& labels) : r_(ctx.reader()), labels_(labels) {
        if (const auto* store = ctx.graph.store()) bytes_.emplace(*store, &labels);
    }
    // For a live vertex.
    bool operator()(VertexHandle h) { return bytes_ ? bytes_->pass(h.index) : vertex_carries(r_, h, labels_); }

 private:
    const value::GraphReader& r_;
    const LabelList& labels_;
    std::optional<step::navigation::VertexLabelTest> bytes_;
};

// Runs `body` with the label test of a scan's listed ids, or with none where the scan names no
// label. Not an optional: an empty one of its size is cleared whole on every scan, and a
// script's loop scans one id on every turn.
template <class Body>
void with_carries(const TraverserContext& ctx, const std::optional<LabelList>& labels, const Body& body) {
    if (!labels) return body(nullptr);
    CarriesLabels carries(ctx, *labels);
    body(&carries);
}

// The label of a live edge, none for a stale handle or an unlabelled edge.
std::optional<std::string_view> edge_label(const value::GraphReader& r, EdgeHandle h) {
    auto e = r.edge(h);
    if (!e) return std::nullopt;
    return e->label;
}

std::optional<std::string_view> primary_label(const value::GraphReader& r, VertexHandle h) {
    auto v = r.vertex(h);
    if (!v || v->label_count == 0) return std::nullopt;
    return r.vertex_label(h, 0);
}

bool passes_filters(const value::GraphReader& r, VertexHandle h, const std::vector<PropertyFilter>& filters) {
    auto v = r.vertex(h);
    if (!v) return false;
    for (const auto& f : filters) {
        const auto* stored = v->properties ? v->properties->get(f.key) : nullptr;
        if (!stored || !stored->eq(f.value)) return false;
    }
    return true;
}

// The property filters of a vertex scan, each read from its key's vertex column where the store
// keeps one: a text is compared once per distinct text of the column and its verdict then read by
// the text's code, a small integer or a float tested as it stands. A vertex the column does not
// hold a value of, or any vertex once a write has moved the slots on, is read from its properties.
class VertexFilters {
 public:
    VertexFilters(TraverserContext& ctx, const std::vector<PropertyFilter>& filters)
        : r_(ctx.reader()), filters_(filters), store_(ctx.graph.store()) {
        if (!store_ || !physical::allowed(ctx, physical::Operator::ColumnKeyRead)) return;
        stamp_ = store_->slots().vertex_stamp();
        for (const PropertyFilter& f : filters) {
            const value::ResolvedKey key(f.key);
            auto column = key.id() == value::kNoKeyId ? nullptr : physical::held_vertex_column(ctx, *store_, key);
            if (!column) {
                columns_.clear();
                return;
            }
            columns_.push_back(Column{std::move(column), std::vector<std::int8_t>()});
            columns_.back().verdicts.assign(columns_.back().column->texts.size(), kUntried);
        }
    }

    bool passes(VertexHandle h) {
        if (columns_.empty() || !current(h)) return passes_filters(r_, h, filters_);
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            Column& c = columns_[i];
            const graph::VertexColumn& column = *c.column;
            const std::uint8_t kind = column.kinds[h.index];
            if (kind == graph::VertexColumn::kAbsent) return false;
            if (kind == graph::VertexColumn::kText) {
                std::int8_t& verdict = c.verdicts[column.codes[h.index]];
                if (verdict == kUntried) verdict = column.text_at(h.index).eq(filters_[i].value) ? 1 : 0;
                if (verdict == 0) return false;
            } else if (kind == graph::VertexColumn::kSmallInt || kind == graph::VertexColumn::kFloat) {
                if (!column.held_as(h.index, kind).eq(filters_[i].value)) return false;
            } else {
                auto v = r_.vertex(h);
                const auto* stored = v && v->properties ? v->properties->get(filters_[i].key) : nullptr;
                if (!stored || !stored->eq(filters_[i].value)) return false;
            }
        }
        return true;
    }

 private:
    static constexpr std::int8_t kUntried = -1;
    struct Column {
        std::shared_ptr<const graph::VertexColumn> column;
        std::vector<std::int8_t> verdicts;  // by text code: untried, 0 or 1
    };

    // Whether the columns still hold the slots as they stand, and `h` is the live vertex of its
    // slot: a step run between chunks of the scan may have written to the graph (any change to
    // a vertex since the columns were taken counts).
    bool current(VertexHandle h) const {
        const graph::VertexColumn& column = *columns_.front().column;
        return store_->slots().vertex_stamp() == stamp_ && h.index < column.size() &&
               store_->vertex_handle_at(h.index) == h;
    }

    const value::GraphReader& r_;
    const std::vector<PropertyFilter>& filters_;
    const graph::TraversalGraph* store_;
    std::vector<Column> columns_;
    // The vertex stamp the columns were taken at.
    std::uint64_t stamp_ = 0;
};

bool passes_filters(const value::GraphReader& r, EdgeHandle h, const std::vector<PropertyFilter>& filters) {
    auto e = r.edge(h);
    if (!e || !e->properties) return false;
    for (const auto& f : filters) {
        const auto* stored = e->properties->get(f.key);
        if (!stored || !stored->eq(f.value)) return false;
    }
    return true;
}

TraverserValue element_value(VertexHandle h) { return TraverserValue::vertex(h); }
TraverserValue element_value(EdgeHandle h) { return TraverserValue::edge(h); }

// What a scan produces besides its batch.
struct ScanMode {
    const ScanSink* sink = nullptr;
    bool count_only = false;
    std::uint64_t* accepted = nullptr;
    std::uint64_t cap = UINT64_MAX;
    const VertexVisit* visit = nullptr;
    const bool* halt = nullptr;  // set by the sink or the visitor: the scan ends
    // The sink's first chunk; later ones double up to kScanChunk (a run that stops early
    // should not make a whole chunk of traversers to read its first few).
    std::size_t first_chunk = kScanChunk;
    // Instead of `visit`: the vertices accepted, a block at a time (no halt).
    const VertexBlockVisit* blocks = nullptr;
    // Past `cap`, the scan goes on only counting what it accepts.
    bool count_past_cap = false;
};

// Builds the scanned batch of one side: whole, only counted, or handed on a
// chunk at a time to a sink. Reports how many elements it accepted when it ends.
template <class H>
class Scan {
 public:
    Scan(TraverserContext& ctx, const StepCall& call, const std::vector<PropertyFilter>& filters, const ScanMode& mode)
        : ctx_(ctx), call_(call), filters_(filters), mode_(mode), chunk_(std::min(mode.first_chunk, kScanChunk)) {
        if constexpr (std::is_same_v<H, VertexHandle>) {
            if (!filters_.empty()) vertex_filters_.emplace(ctx, filters);
        }
    }
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;
    ~Scan() {
        if (mode_.accepted) *mode_.accepted = accepted_;
    }

    // accept() of each vertex of a block in turn, the deadline sampled once for the block where
    // nothing is tested per vertex: a run counted or visited a block at a time. False once the
    // scan has failed or is to end.
    bool accept_block(std::span<const VertexHandle> block)
        requires std::is_same_v<H, VertexHandle>
    {
        const bool counted = mode_.count_only || (mode_.count_past_cap && out.size() >= mode_.cap);
        if (!filters_.empty() || !(counted || mode_.blocks)) {
            for (const VertexHandle h : block)
                if (!accept(h)) return false;
            return true;
        }
        if (auto s = sample_many(ctx_, block.size()); !s) {
            error_ = call_.wrap(std::move(s.error()));
            return false;
        }
        accepted_ += block.size();
        if (mode_.blocks) {
            flush_pending();
            (*mode_.blocks)(block);
        }
        return true;
    }

    // False once the scan has failed.
    bool accept(H h) {
        if (auto s = sample_one(ctx_); !s) {
            error_ = call_.wrap(std::move(s.error()));
            return false;
        }
        if constexpr (std::is_same_v<H, VertexHandle>) {
            if (!filters_.empty() && !vertex_filters_->passes(h)) return true;
        } else {
            if (!filters_.empty() && !passes_filters(ctx_.reader(), h, filters_)) return true;
        }
        ++accepted_;
        if constexpr (std::is_same_v<H, VertexHandle>) {
            if (mode_.visit) {
                (*mode_.visit)(h);
                return !(mode_.halt && *mode_.halt);
            }
            if (mode_.blocks) {
                // Handed on with the next ones, a block at a time.
                return pending_.put(h, [this](std::span<const VertexHandle> b) { return give_blocks(b); });
            }
        }
        if (mode_.count_only) return true;
        if (out.size() >= mode_.cap) return mode_.count_past_cap;
        out.push_back(Traverser::fresh(element_value(h), ctx_.initial_sack));
        if (mode_.sink && out.size() >= chunk_) {
            (*mode_.sink)(out);
            out.clear();
            chunk_ = std::min(chunk_ * 2, kScanChunk);
            if (mode_.halt && *mode_.halt) return false;
        }
        return true;
    }
    void reserve(std::uint64_t n) {
        if (mode_.count_only) return;
        if (mode_.sink) {
            out.reserve(chunk_);
        } else if (filters_.empty()) {
            // A capped scan (a limit after it) keeps no more than its cap.
            out.reserve(std::size_t(std::min({n, ctx_.options.max_traversers, mode_.cap})));
        }
    }
    TResult<std::vector<Traverser>> finish() {
        if (error_) return std::unexpected(std::move(error_));
        if constexpr (std::is_same_v<H, VertexHandle>) flush_pending();
        if (mode_.sink && !out.empty()) {
            (*mode_.sink)(out);
            out.clear();
        }
        return std::move(out);
    }

    std::vector<Traverser> out;

 private:
    TraverserContext& ctx_;
    const StepCall& call_;
    const std::vector<PropertyFilter>& filters_;
    const ScanMode& mode_;
    std::size_t chunk_;  // the length of the sink's next chunk
    std::uint64_t accepted_ = 0;
    BoxedError error_;
    // Vertices accepted one at a time and not yet handed to `mode_.blocks`.
    struct NoPending {};
    [[no_unique_address]] std::conditional_t<std::is_same_v<H, VertexHandle>, graph::VertexBlock<256>, NoPending> pending_;
    [[no_unique_address]] std::conditional_t<std::is_same_v<H, VertexHandle>, std::optional<VertexFilters>, NoPending>
        vertex_filters_;

    bool give_blocks(std::span<const VertexHandle> block) {
        (*mode_.blocks)(block);
        return true;
    }
    void flush_pending()
        requires std::is_same_v<H, VertexHandle>
    {
        pending_.flush([this](std::span<const VertexHandle> b) { return give_blocks(b); });
    }
};

TResult<std::vector<Traverser>> scan_edges(TraverserContext& ctx, const StepCall& call, const GraphStepInit& init,
                                           ScanMode mode = {}) {
    const auto& ids = init.ids();
    const auto& labels = init.labels();
    Scan<EdgeHandle> scan(ctx, call, init.property_filters(), mode);
    if (ids) {
        for (const auto& id : *ids) {
            auto h = ctx.graph.edge_by_id(id);
            if (!h) continue;
            if (labels) {
                auto l = edge_label(ctx.reader(), *h);
                if (!l || !listed(*labels, *l)) continue;
            }
            if (!scan.accept(*h)) break;
        }
    } else if (labels) {
        const bool steady = !mode.sink && !mode.visit;
        bool going = true;
        for (const auto& label : *labels) {
            for_each_label_member<EdgeHandle>(ctx, label, steady, [&](EdgeHandle h) { return going = scan.accept(h); });
            if (!going) break;
        }
    } else {
        scan.reserve(ctx.graph.edge_count());
        ctx.graph.for_each_edge([&](EdgeHandle h) { return scan.accept(h); });
    }
    return scan.finish();
}

TResult<std::vector<Traverser>> scan_vertices(TraverserContext& ctx, const StepCall& call,
                                              const GraphStepInit& init, const Statistics& stats,
                                              ScanMode mode = {}) {
    const auto& ids = init.ids();
    const auto& labels = init.labels();
    Scan<VertexHandle> scan(ctx, call, init.property_filters(), mode);
    const bool steady = !mode.sink && !mode.visit;
    if (ids) {
        const auto scan_listed = [&](CarriesLabels* carries) {
            for_each_listed_block(ctx, *ids, [&](std::span<const VertexHandle> block) {
                if (!carries) return scan.accept_block(block);
                graph::VertexBlock<256> kept;
                const auto give = [&](std::span<const VertexHandle> b) { return scan.accept_block(b); };
                for (const VertexHandle h : block)
                    if ((*carries)(h) && !kept.put(h, give)) return false;
                return kept.flush(give);
            });
        };
        with_carries(ctx, labels, scan_listed);
    } else if (labels) {
        if (auto single = source::single_label(*labels)) {
            scan.reserve(stats.vertex_label_count(*single));
            // A scan that only gathers (no sink or visitor runs later steps in between) reads the
            // members in place; a limited scan then reads no further than its limit, where a copy
            // would take every member first.
            for_each_label_member<VertexHandle>(ctx, *single, steady, [&](VertexHandle h) { return scan.accept(h); });
        } else {
            std::uint64_t upper = 0;
            for (const auto& l : *labels) upper += stats.vertex_label_count(l);
            scan.reserve(upper);
            HandleSet seen;
            bool going = true;
            for (const auto& label : *labels) {
                for_each_label_member<VertexHandle>(ctx, label, steady, [&](VertexHandle h) {
                    return !seen.insert(h).second || (going = scan.accept(h));
                });
                if (!going) break;
            }
        }
    } else {
        scan.reserve(ctx.graph.vertex_count());
        ctx.graph.for_each_vertex([&](VertexHandle h) { return scan.accept(h); });
    }
    return scan.finish();
}

// ---- Answers from label statistics ----

TResult<std::uint64_t> scale_factor(const TraverserContext& ctx, const std::vector<Traverser>& incoming) {
    return batch_count(ctx, incoming);
}

std::uint64_t edge_count_answer(const TraverserContext& ctx, const GraphStepInit& init, const Statistics& stats) {
    const auto& ids = init.ids();
    const auto& labels = init.labels();
    if (ids) {
        std::uint64_t n = 0;
        for (const auto& id : *ids) {
            auto h = ctx.graph.edge_by_id(id);
            if (!h) continue;
            if (labels) {
                auto l = edge_label(ctx.reader(), *h);
                if (!l || !listed(*labels, *l)) continue;
            }
            ++n;
        }
        return n;
    }
    if (labels) {
        LabelList distinct = *labels;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        std::uint64_t n = 0;
        for (const auto& l : distinct) n += stats.edge_label_count(l);
        return n;
    }
    return ctx.graph.edge_count();
}

std::uint64_t vertex_count_answer(const TraverserContext& ctx, const GraphStepInit& init, const Statistics& stats) {
    const auto& ids = init.ids();
    const auto& labels = init.labels();
    if (ids) {
        std::uint64_t n = 0;
        with_carries(ctx, labels, [&](CarriesLabels* carries) {
            for_each_listed_block(ctx, *ids, [&](std::span<const VertexHandle> block) {
                if (!carries) {
                    n += block.size();
                    return true;
                }
                for (const VertexHandle h : block) n += (*carries)(h) ? 1 : 0;
                return true;
            });
        });
        return n;
    }
    if (labels) {
        if (auto single = source::single_label(*labels)) return stats.vertex_label_count(*single);
        HandleSet seen;
        for (const auto& l : *labels) {
            for_each_label_member<VertexHandle>(ctx, l, true, [&](VertexHandle h) {
                seen.insert(h);
                return true;
            });
        }
        return seen.size();
    }
    return ctx.graph.vertex_count();
}

using LabelCountMap = tsl::ordered_map<std::string, std::uint64_t>;

void add_to(LabelCountMap& m, std::string_view label, std::uint64_t n) { m[std::string(label)] += n; }

LabelCountMap edge_group_answer(const TraverserContext& ctx, const GraphStepInit& init, const Statistics& stats) {
    const auto& ids = init.ids();
    const auto& labels = init.labels();
    LabelCountMap m;
    if (ids) {
        for (const auto& id : *ids) {
            auto h = ctx.graph.edge_by_id(id);
            if (!h) continue;
            auto l = edge_label(ctx.reader(), *h);
            if (!l || (labels && !listed(*labels, *l))) continue;
            add_to(m, *l, 1);
        }
    } else if (labels) {
        for (const auto& l : *labels) {
            const std::uint64_t n = stats.edge_label_count(l);
            if (n > 0) add_to(m, l, n);
        }
    } else {
        for (auto& [l, n] : stats.edge_label_counts()) m.emplace(std::move(l), n);
    }
    return m;
}

LabelCountMap vertex_group_answer(const TraverserContext& ctx, const GraphStepInit& init, const Statistics& stats) {
    const auto& ids = init.ids();
    const auto& labels = init.labels();
    const auto& r = ctx.reader();
    LabelCountMap m;
    if (ids) {
        for (const auto& id : *ids) {
            auto h = ctx.graph.vertex_by_id(id);
            if (!h) continue;
            auto primary = primary_label(r, *h);
            if (!primary || (labels && !vertex_carries(r, *h, *labels))) continue;
            add_to(m, *primary, 1);
        }
    } else if (labels) {
        HandleSet seen;
        for (const auto& l : *labels) {
            for_each_label_member<VertexHandle>(ctx, l, true, [&](VertexHandle h) {
                if (!seen.insert(h).second) return true;
                if (auto primary = primary_label(r, h)) add_to(m, *primary, 1);
                return true;
            });
        }
    } else {
        for (auto& [l, n] : stats.primary_vertex_label_counts()) m.emplace(std::move(l), n);
    }
    return m;
}

TResult<StepOutcome> answer(TraverserContext& ctx, const StepCall& call, const GraphStepInit& init, bool edges,
                            const std::optional<std::vector<Traverser>>& taken) {
    const Statistics stats(ctx.graph);
    std::optional<std::uint64_t> factor;
    if (taken) {
        auto f = scale_factor(ctx, *taken);
        if (!f) return std::unexpected(std::move(f.error()));
        factor = *f;
    }
    StepOutcome o;
    Traverser answer_traverser;
    if (init.is_group_count_by_label()) {
        LabelCountMap m = edges ? edge_group_answer(ctx, init, stats) : vertex_group_answer(ctx, init, stats);
        if (factor) {
            for (auto it = m.begin(); it != m.end(); ++it) {
                auto scaled = source::scale_fused(it->second, *factor);
                if (!scaled) return std::unexpected(std::move(scaled.error()));
                auto fits = bulk::count_property(*scaled, "count");
                if (!fits) return std::unexpected(std::move(fits.error()));
                it.value() = *scaled;
            }
            LabelCountMap kept;
            for (auto& [l, n] : m) {
                if (n > 0) kept.emplace(l, n);
            }
            m = std::move(kept);
        }
        o.out = 1;
        if (call.count_follows) {
            auto t = count_traverser(ctx, 1, false);
            if (!t) return std::unexpected(std::move(t.error()));
            answer_traverser = std::move(*t);
        } else {
            value::StreamMap map = value::StreamMap::with_capacity(m.size());
            for (const auto& [l, n] : m) {
                auto count = bulk::count_property(n, "count");
                if (!count) return std::unexpected(std::move(count.error()));
                map.insert(TraverserValue::computed_string(l), TraverserValue::computed(std::move(*count)));
            }
            answer_traverser = Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack);
        }
    } else {
        std::uint64_t n = edges ? edge_count_answer(ctx, init, stats) : vertex_count_answer(ctx, init, stats);
        if (factor) {
            auto scaled = source::scale_fused(n, *factor);
            if (!scaled) return std::unexpected(std::move(scaled.error()));
            n = *scaled;
        }
        auto fits = bulk::count_property(n, "count");
        if (!fits) return std::unexpected(std::move(fits.error()));
        o.out = call.count_follows ? 1 : n;
        auto t = count_traverser(ctx, call.count_follows ? 1 : n, false);
        if (!t) return std::unexpected(std::move(t.error()));
        answer_traverser = std::move(*t);
    }
    if (auto s = root_path(ctx, answer_traverser); !s) return std::unexpected(std::move(s.error()));
    o.batch.push_back(std::move(answer_traverser));
    return o;
}

// ---- Seeding by incoming traversers ----

// How many outputs are made between two checks of the memory budget.
constexpr std::size_t kSeedChunk = 4096;

TResult<StepOutcome> seed(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> incoming,
                          std::vector<Traverser> scanned) {
    const std::uint64_t width = scanned.size();
    if (call.count_follows) {
        // Only the number of the seeded traversers is wanted: none is made.
        std::uint64_t n = 0;
        for (const auto& t : incoming) {
            if (auto s = sample_one(ctx); !s) return call.failed(std::move(s.error()));
            std::uint64_t each;
            if (__builtin_mul_overflow(ctx.bulked ? t.bulk : 1, width, &each)) return fail(bulk::overflow("count"));
            if (auto s = add_count(n, each); !s) return std::unexpected(std::move(s.error()));
        }
        return fused(ctx, n, true);
    }
    // The product is bounded by the traverser limit before anything is made,
    // and the memory budget is checked as the output grows.
    std::uint64_t product;
    if (__builtin_mul_overflow(std::uint64_t(incoming.size()), width, &product) ||
        product > ctx.options.max_traversers) {
        const std::uint64_t observed = product > ctx.options.max_traversers ? product : UINT64_MAX;
        return call.failed(traverser_limit_error(ctx, observed));
    }
    std::vector<Traverser> out;
    out.reserve(std::size_t(std::min<std::uint64_t>(product, kSeedChunk)));
    std::size_t checked = 0;
    const bool budgeted = charges_buffers(ctx);
    for (const auto& in : incoming) {
        if (auto s = sample_one(ctx); !s) return call.failed(std::move(s.error()));
        if (budgeted) {
            if (auto s = reserve_charged(ctx, out, scanned.size()); !s) return call.failed(std::move(s.error()));
        }
        for (const auto& element : scanned) {
            Traverser t(element.value.clone(), PathRef::none(), in.bulk, in.sack);
            switch (ctx.path_mode.kind) {
                case PathRequirement::Kind::None: break;
                case PathRequirement::Kind::Labels: t.path = in.path; break;
                case PathRequirement::Kind::Full: {
                    auto pushed = ctx.paths.push(in.path, t.value.clone(), nullptr);
                    if (!pushed) return std::unexpected(std::move(pushed.error()));
                    t.path = *pushed;
                    break;
                }
            }
            out.push_back(std::move(t));
        }
        if (out.size() - checked >= kSeedChunk) {
            checked = out.size();
            if (auto s = memory_check(ctx, out.size()); !s) return call.failed(std::move(s.error()));
        }
    }
    return StepOutcome::of(std::move(out));
}

// A limit(n) right after an unseeded scan sees only the first n scanned
// elements (each has bulk 1), and a skip(a) then limit(n) the first a + n,
// so the scan may stop there when the length of
// its whole batch is known without scanning: every element of the side, or
// the members of one label, with no property filter (the plan marks
// the scan). So may a scan that ends the run's level when the caller reads
// only its first n results (next()). The step reports the whole length, which
// the limits are checked against and a profile counts. A scan of ids makes
// its first n elements found and only counts the rest (kCountedRest): finding
// them is all the whole length takes.
constexpr std::uint64_t kCountedRest = UINT64_MAX;
std::optional<std::pair<std::uint64_t, std::uint64_t>> scan_prefix(TraverserContext& ctx, const StepCall& call,
                                                                   const GraphStepInit& init, bool edges) {
    if (!(call.step().loop_starts() & physical::kScanStopAt)) return std::nullopt;
    if (!physical::allowed(ctx, physical::Operator::ScanStop)) return std::nullopt;
    const std::size_t next = call.list_index + 1;
    std::uint64_t wanted = UINT64_MAX;
    if (next >= call.steps.size()) {
        wanted = ctx.results_wanted;
    } else if (const auto kept = physical::leading_slice_at(call.steps, next, true)) {
        wanted = *kept;
    }
    if (wanted == UINT64_MAX) return std::nullopt;
    std::uint64_t whole;
    if (init.ids()) {
        if (wanted >= init.ids()->size()) return std::nullopt;
        return std::make_pair(wanted, kCountedRest);
    }
    if (!init.labels()) {
        whole = edges ? ctx.graph.edge_count() : ctx.graph.vertex_count();
    } else if (auto single = source::single_label(*init.labels())) {
        const Statistics stats(ctx.graph);
        whole = edges ? stats.edge_label_count(*single) : stats.vertex_label_count(*single);
    } else {
        return std::nullopt;
    }
    if (wanted >= whole) return std::nullopt;
    return std::make_pair(wanted, whole);
}

}  // namespace

bool init_streams(const StepCall& call, const std::vector<Traverser>& batch) {
    const GraphStepInit& init = call.step().init();
    return call.list_index == 0 && batch.empty() && !init.is_count_only() && !init.is_group_count_by_label();
}

TResult<std::uint64_t> scan_in_chunks(TraverserContext& ctx, const StepCall& call, const ScanSink& sink,
                                      const bool* halt, std::size_t first_chunk) {
    const GraphStepInit& init = call.step().init();
    const bool edges = init.process(ctx).kind == ElementKind::Edge;
    std::uint64_t n = 0;
    ScanMode mode{&sink, false, &n};
    mode.halt = halt;
    mode.first_chunk = first_chunk;
    auto scanned = edges ? scan_edges(ctx, call, init, mode) : scan_vertices(ctx, call, init, Statistics(ctx.graph), mode);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return n;
}

namespace {

// The vertex scan of a visitor (`mode` says which), the number of vertices it found.
TResult<std::uint64_t> visited_scan(TraverserContext& ctx, const StepCall& call, ScanMode mode) {
    const GraphStepInit& init = call.step().init();
    if (init.process(ctx).kind == ElementKind::Edge) throw InternalFault("a vertex visit over an edge scan");
    std::uint64_t n = 0;
    mode.accepted = &n;
    // A caller that gives up on any failure may name no level: the scan's error
    // (a deadline met) is still placed somewhere.
    static const LevelBase kTopLevel{};
    StepCall placed = call;
    if (!placed.base) placed.base = &kTopLevel;
    // Ids with no label or property to test, taken a block at a time (a script's loop runs one id
    // a turn): the listed blocks handed on as the scan's accept_block() hands them, deadline
    // sample included, without the scan's set-up.
    if (const auto& ids = init.ids(); mode.blocks && ids && !init.labels() && init.property_filters().empty()) {
        std::optional<TResult<std::uint64_t>> failed;
        for_each_listed_block(ctx, *ids, [&](std::span<const VertexHandle> block) {
            if (auto s = sample_many(ctx, block.size()); !s) {
                failed.emplace(std::unexpected(placed.wrap(std::move(s.error()))));
                return false;
            }
            n += block.size();
            (*mode.blocks)(block);
            return true;
        });
        if (failed) return std::move(*failed);
        return n;
    }
    auto scanned = scan_vertices(ctx, placed, init, Statistics(ctx.graph), mode);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return n;
}

}  // namespace

TResult<std::uint64_t> visit_scanned_vertices(TraverserContext& ctx, const StepCall& call, const VertexVisit& visit,
                                              const bool* halt) {
    ScanMode mode;
    mode.visit = &visit;
    mode.halt = halt;
    return visited_scan(ctx, call, mode);
}

TResult<std::uint64_t> visit_scanned_vertex_blocks(TraverserContext& ctx, const StepCall& call,
                                                   const VertexBlockVisit& visit) {
    ScanMode mode;
    mode.blocks = &visit;
    return visited_scan(ctx, call, mode);
}

TResult<StepOutcome> run_init(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    const bool take = call.list_index != 0 || !batch.empty();
    std::optional<std::vector<Traverser>> taken;
    if (take) taken = std::move(batch);

    const GraphStepInit& init = call.step().init();
    const bool edges = init.process(ctx).kind == ElementKind::Edge;
    if (init.is_group_count_by_label() || init.is_count_only()) return answer(ctx, call, init, edges, taken);

    if (!taken && call.count_follows) {
        // Only the number of the elements found is wanted: no traverser is made.
        std::uint64_t n = 0;
        const ScanMode mode{nullptr, true, &n};
        auto counted = edges ? scan_edges(ctx, call, init, mode)
                             : scan_vertices(ctx, call, init, Statistics(ctx.graph), mode);
        if (!counted) return std::unexpected(std::move(counted.error()));
        return fused(ctx, n, true);
    }
    std::optional<std::pair<std::uint64_t, std::uint64_t>> prefix;
    if (!taken) prefix = scan_prefix(ctx, call, init, edges);
    ScanMode mode;
    std::uint64_t found = 0;
    if (prefix) {
        mode.cap = prefix->first;
        if (prefix->second == kCountedRest) {
            mode.count_past_cap = true;
            mode.accepted = &found;
        }
    }
    auto scanned = edges ? scan_edges(ctx, call, init, mode)
                         : scan_vertices(ctx, call, init, Statistics(ctx.graph), mode);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    if (prefix && prefix->second == kCountedRest) prefix->second = found;

    if (taken) return seed(ctx, call, std::move(*taken), std::move(*scanned));
    for (auto& t : *scanned) {
        if (auto s = root_path(ctx, t); !s) return std::unexpected(std::move(s.error()));
    }
    StepOutcome o = StepOutcome::of(std::move(*scanned));
    if (prefix) {
        o.whole_length = prefix->second;
        o.out = prefix->second;
    }
    return o;
}

}  // namespace marrowvine::traversal::executor
