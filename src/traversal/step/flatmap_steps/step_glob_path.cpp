/*
 * Matches a glob by carrying the pattern's states, held as bits of one 64-bit word, down the
 * out-edges below a start vertex. The constructor compiles the pattern and by() calls are stored
 * as they come; prepare() later reports mistakes in either and bundles the settings for one
 * traverser. process() and count_traverser() pass that bundle to walk() with buffers leased from
 * the context, and walk() moves the states on through transition(). Both callers must drop
 * repeated vertices themselves when walk() sets its revisited flag.
 */
#include "traversal/step/flatmap_steps/step_glob_path.hpp"

#include <limits>
#include <utility>

#include <absl/container/flat_hash_set.h>

#include "graph/traversal_graph.hpp"
#include "traversal/bulk.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::flatmap_steps {

namespace gp = value::glob_path;
using graph::AdjEntry;
using graph::TraversalGraph;
using value::VertexHandle;

namespace {

// Marks a state not reached yet in the depth table. It is larger than any other depth, so a first
// arrival below it counts as an improvement. walk() also stops counting depth here.
constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();
// Signed and 64 bits wide so that prepare() can compare the given number before narrowing it:
// 4294967296 is refused there instead of wrapping to 0.
constexpr std::int64_t kMaxDepth = std::numeric_limits<std::uint32_t>::max();

// Positions count from 1, so a complaint about bys_[0] carries position 1.
BoxedError by_error(std::size_t position, std::string reason) {
    return boxed(TraverserError::InvalidModulator{"glob_path", position, "by()", std::move(reason)});
}

BoxedError depth_error(std::string reason) {
    return boxed(TraverserError::InvalidOption{"glob_path.max_depth", std::move(reason)});
}

// Kinds that cannot be used are kept under a name instead of failing here, so fmt() can still
// print them and config() can refuse them. The names must be string literals, as Unsupported holds
// only a view, and config() compares with "<json_path>" by text, so both spellings have to agree.
GlobBy to_glob_by(By by) {
    if (auto* p = by.as<By::Property>()) return {GlobBy::Key{std::move(p->key)}};
    if (by.as<By::Id>()) return {GlobBy::Id{}};
    if (by.as<By::Label>()) return {GlobBy::Label{}};
    if (auto* l = by.as<By::VertexLabels>()) return {GlobBy::Labels{std::move(l->labels)}};
    if (by.as<By::Traversal>()) return {GlobBy::Unsupported{"<traversal>"}};
    if (by.as<By::OrderBy>()) return {GlobBy::Unsupported{"<order>"}};
    if (by.as<By::Value>()) return {GlobBy::Unsupported{"Value"}};
    if (by.as<By::Identity>()) return {GlobBy::Unsupported{"Identity"}};
    if (by.as<By::Key>()) return {GlobBy::Unsupported{"Key"}};
    if (by.as<By::Count>()) return {GlobBy::Unsupported{"Count"}};
    if (by.as<By::JsonPath>()) return {GlobBy::Unsupported{"<json_path>"}};
    return {GlobBy::Unsupported{"<column>"}};
}

// One shared name is enough for a vertex with several labels. Liveness is settled on the full
// handle first, because the label read takes only the index.
bool carries_listed_label(const TraversalGraph& g, VertexHandle c, const std::vector<std::string>& listed) {
    if (!g.is_live(c)) return false;
    for (std::string_view label : g.vertex_labels_at(c.index)) {
        for (const auto& want : listed) {
            if (want == label) return true;
        }
    }
    return false;
}

// Lends the run's walk buffers to one walk and gives them back on every way out.
// A walk nested in a prune traversal finds the field empty and leaves its own
// buffers there, which the outer walk releases when it puts its own back.
class ScratchLease {
 public:
    explicit ScratchLease(TraverserContext& ctx)
        : ctx_(ctx),
          held_(ctx.glob_path_scratch ? std::move(ctx.glob_path_scratch) : std::make_unique<GlobPathScratch>()),
          scratch(*held_) {}
    ~ScratchLease() { ctx_.glob_path_scratch = std::move(held_); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

 private:
    TraverserContext& ctx_;
    std::unique_ptr<GlobPathScratch> held_;

 public:
    // Declared after held_ on purpose: members are initialised in declaration order, and this
    // reference is bound to what held_ points to.
    GlobPathScratch& scratch;
};

// Depth-first over out-edges with an explicit stack; `on_match` is called for
// every vertex reached in the accepting state, possibly more than once when
// `revisited` ends up set.
template <class OnMatch>
Status walk(TraverserContext& ctx, const TraversalGraph& g, const GlobWalkSetup& s, GlobPathScratch& sc,
            bool& revisited, OnMatch&& on_match) {
    const gp::GlobPattern& pattern = *s.pattern;
    const std::size_t n = pattern.segments().size();
    // Bit n is the accepting state and the bits below it still have segments to match. With 3
    // segments accept is 0b1000 and open is 0b0111.
    const std::uint64_t accept = std::uint64_t{1} << n;
    const std::uint64_t open = accept - 1;
    sc.reset_walk();
    const std::uint64_t s0 = pattern.start();
    // Without a limit it is enough to remember the states a vertex was entered with. With a limit
    // depth matters too: a vertex met at depth 5 of 6 has one level left below it, but met again
    // at depth 2 it has four, so the smallest depth of each state is kept.
    if (!s.max_depth) {
        sc.seen[s.start] = s0;
    } else {
        // depths is one flat table with rows of n + 1 entries, and depth_offset says where a
        // vertex's row begins. The start owns the first row, with depth 0 for its initial states.
        sc.depth_offset[s.start] = 0;
        sc.depths.assign(n + 1, kNever);
        for (std::size_t b = 0; b <= n; ++b) {
            if (s0 & (std::uint64_t{1} << b)) sc.depths[b] = 0;
        }
    }
    sc.stack.push_back({s.start, s0, 0});
    while (!sc.stack.empty()) {
        const GlobStackEntry top = sc.stack.back();
        sc.stack.pop_back();
        // Asked when a vertex is popped, after it had its chance to match, so a pruned vertex can
        // still be a result and only the descent through it is cut. The start has depth 0 and is
        // not asked. A vertex pushed again with new states is asked again.
        if (s.prune && top.depth > 0) {
            auto stop = s.prune->exists(ctx, Traverser(TraverserValue::vertex(top.vertex), s.path, 1, s.sack));
            if (!stop) return std::unexpected(std::move(stop.error()));
            if (*stop) continue;
        }
        // Depth sticks at the maximum; wrapping to 0 would let a very deep vertex pass for the
        // start and escape pruning.
        const std::uint32_t d1 = top.depth == kNever ? kNever : top.depth + 1;
        bool at_limit = false;
        if (s.max_depth) {
            if (d1 > *s.max_depth) continue;
            // Children at the last allowed depth can match but are not pushed. With a limit of 1,
            // the start's children get d1 = 1, are tested, and the walk goes no deeper.
            at_limit = d1 >= *s.max_depth;
        }
        if (!g.is_live(top.vertex)) continue;
        for (const AdjEntry& e : g.out_edges_at(top.vertex.index)) {
            // Ticks for each edge before the filters, so edges that lead nowhere count too. An
            // error ends the walk after some matches may already have been handed to on_match.
            if (auto st = ctx.tick(1); !st) return st;
            const VertexHandle c = g.vertex_handle_at(e.other);
            // A vertex without a listed label is not passed through either, so what lies below it
            // needs another route. The start itself is not tested.
            if (s.labels && !carries_listed_label(g, c, *s.labels)) continue;
            std::uint64_t t = step_glob_path::transition(g, pattern, s.key, top.states, c);
            if (t == 0) continue;
            // Only a vertex reachable twice needs bookkeeping; a tree needs none.
            if (c == s.start || g.in_edges_at(c.index).size() >= 2) {
                if (!s.max_depth) {
                    auto [it, inserted] = sc.seen.try_emplace(c, t);
                    if (!inserted) {
                        // Only states new to this vertex travel on. If it was entered with 0b0010
                        // and now arrives with 0b0110, just 0b0100 is pushed. When nothing is new
                        // the route is dropped, which is what ends the walk on a cycle.
                        const std::uint64_t fresh = t & ~it->second;
                        if (fresh == 0) continue;
                        it->second |= t;
                        t = fresh;
                        revisited = true;
                    }
                } else {
                    // Stores an offset, not a pointer, since growing the table may move it. The
                    // new row starts at the old size: with n = 2 the start's row is at 0 and the
                    // next rows are at 3 and 6.
                    auto [it, inserted] = sc.depth_offset.try_emplace(c, sc.depths.size());
                    if (inserted) sc.depths.insert(sc.depths.end(), n + 1, kNever);
                    const std::size_t off = it->second;
                    std::uint64_t fresh = 0;
                    for (std::size_t b = 0; b <= n; ++b) {
                        const std::uint64_t bit = std::uint64_t{1} << b;
                        // An equal depth leaves no more levels than before, so only a strictly
                        // smaller one reopens a state. Going round a cycle makes the depth grow,
                        // so that route closes here.
                        if ((t & bit) && sc.depths[off + b] > d1) {
                            sc.depths[off + b] = d1;
                            fresh |= bit;
                        }
                    }
                    if (fresh == 0) continue;
                    t = fresh;
                    // A vertex entered again may match again, and so may a descendant with a
                    // single in-edge, which keeps no record of its own. The flag tells the caller
                    // to remove duplicates.
                    if (!inserted) revisited = true;
                }
            }
            // The two tests read different bits, so one vertex can match and still be walked
            // through. The start is kept out of the results even if a cycle leads back to it, yet
            // it can be pushed again with new states.
            if ((t & accept) && c != s.start) on_match(c);
            if ((t & open) && !at_limit) sc.stack.push_back({c, t, d1});
        }
    }
    return {};
}

}  // namespace

void GlobBy::fmt(std::string& out) const {
    if (const auto* k = std::get_if<Key>(&v)) {
        step_glob_path::write_quoted(out, k->key);
    } else if (std::get_if<Id>(&v)) {
        out += "T.id";
    } else if (std::get_if<Label>(&v)) {
        out += "T.label";
    } else if (const auto* l = std::get_if<Labels>(&v)) {
        out += '[';
        for (std::size_t i = 0; i < l->labels.size(); ++i) {
            if (i) out += ',';
            step_glob_path::write_quoted(out, l->labels[i]);
        }
        out += ']';
    } else {
        out += std::get<Unsupported>(v).name;
    }
}

void step_glob_path::write_quoted(std::string& out, std::string_view text) { out += value::literal::script_string(text); }

// A dead vertex, one without labels, a missing property and a value that is not text are treated
// alike: the states step with no text. Numbers are not converted, so a property holding 7 is not
// compared as "7".
std::uint64_t step_glob_path::transition(const TraversalGraph& g, const gp::GlobPattern& pattern,
                                         const GlobMatchKey& key, std::uint64_t states, VertexHandle child) {
    if (!pattern.needs_text(states)) return pattern.step(states, std::nullopt);
    if (!g.is_live(child)) return pattern.step(states, std::nullopt);
    switch (key.kind) {
        case GlobMatchKey::Kind::Id: return pattern.step(states, g.vertex_id_at(child.index));
        case GlobMatchKey::Kind::Label: {
            // The states reached through each label are merged, so one fitting label is enough:
            // for labels a and b, a segment that fits only b still advances.
            std::uint64_t out = 0;
            bool any = false;
            for (std::string_view label : g.vertex_labels_at(child.index)) {
                any = true;
                out |= pattern.step(states, label);
            }
            return any ? out : pattern.step(states, std::nullopt);
        }
        case GlobMatchKey::Kind::Property: break;
    }
    const value::ElementProperty* p = g.vertex_properties_at(child.index).get(key.key);
    if (!p) return pattern.step(states, std::nullopt);
    if (p->is_string()) return pattern.step(states, p->str().view());
    if (p->is_compressed()) {
        return p->compressed_text().with_text([&](std::string_view text) { return pattern.step(states, text); });
    }
    return pattern.step(states, std::nullopt);
}

// A pattern that does not compile raises nothing here; its position and reason are kept for
// prepare() to report. pattern_ starts as an empty failure because the variant needs a value
// before compilation. The compiler reads pattern_text_, as the parameter has been moved from by
// then.
StepGlobPath::StepGlobPath(std::string pattern_text, std::optional<std::int64_t> max_depth,
                           std::optional<AnonymousTraversal> prune)
    : pattern_text_(std::move(pattern_text)),
      pattern_(GlobCompileFailure{}),
      max_depth_(max_depth),
      prune_(std::move(prune)) {
    auto compiled = gp::GlobPattern::compile(pattern_text_);
    if (compiled) {
        pattern_ = std::move(*compiled);
    } else if (const auto* bad = compiled.error().as<error::ValueError::InvalidGlobPattern>()) {
        pattern_ = GlobCompileFailure{bad->position, bad->reason};
    } else {
        pattern_ = GlobCompileFailure{0, compiled.error().message()};
    }
}

void StepGlobPath::fmt(std::string& out) const {
    out += "glob_path(";
    step_glob_path::write_quoted(out, pattern_text_);
    if (max_depth_ || prune_) {
        out += ", {";
        if (max_depth_) {
            out += "max_depth: ";
            out += std::to_string(*max_depth_);
        }
        if (max_depth_ && prune_) out += ", ";
        if (prune_) {
            out += "prune: ";
            prune_->fmt(out);
        }
        out += '}';
    }
    out += ')';
    for (const auto& by : bys_) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
}

// Order of arrival is kept because config() reads the by() list by position: match key first,
// label list second.
bool StepGlobPath::push_modulator_by(By by, std::string_view) {
    bys_.push_back(to_glob_by(std::move(by)));
    return false;
}

std::vector<AnonymousTraversal*> StepGlobPath::child_traversals_mut() {
    if (prune_) return {&*prune_};
    return {};
}

// The downstream requirement is not handed to the prune traversal, since its results do not leave
// this step: walk() only asks whether there is one.
PathRequirement StepGlobPath::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    if (prune_) return prune_->analyze_paths(analysis, PathRequirement::none());
    return PathRequirement::none();
}

// The returned labels pointer leads into bys_, so it must not be used after the step is gone or
// another by() is attached.
TResult<StepGlobPath::Config> StepGlobPath::config() const {
    if (bys_.empty()) return fail(by_error(1, "glob_path() needs a first by() naming the match key"));
    Config c;
    const auto& first = bys_[0].v;
    if (std::get_if<GlobBy::Labels>(&first)) {
        return fail(by_error(1, "the first by() is the match key; the vertex-label list goes into the second by()"));
    }
    if (const auto* u = std::get_if<GlobBy::Unsupported>(&first)) {
        if (u->name == "<json_path>") {
            return fail(by_error(1,
                                 "the match key must be a plain property name, not a jpath(..) path; glob_path() "
                                 "matches the stored value of one property, use by(\"name\") instead"));
        }
        return fail(by_error(1, "the match key must be a property key, T.id or T.label"));
    }
    // The second by() is judged before a third is noticed, so with three of them a wrong second
    // one is reported at position 2.
    if (bys_.size() >= 2) {
        const auto* labels = std::get_if<GlobBy::Labels>(&bys_[1].v);
        if (!labels) return fail(by_error(2, "the second by() must be a list of vertex labels"));
        if (labels->labels.empty()) return fail(by_error(2, "the vertex-label list is empty"));
        if (bys_.size() >= 3) return fail(by_error(3, "glob_path() takes at most two by() modulators"));
        c.labels = &labels->labels;
    }
    if (const auto* k = std::get_if<GlobBy::Key>(&first)) {
        c.key = GlobMatchKey{GlobMatchKey::Kind::Property, k->key};
    } else if (std::get_if<GlobBy::Id>(&first)) {
        c.key = GlobMatchKey{GlobMatchKey::Kind::Id, {}};
    } else {
        // Only Label is left here, as label lists and unsupported kinds have already returned an
        // error.
        c.key = GlobMatchKey{GlobMatchKey::Kind::Label, {}};
    }
    return c;
}

// Checks run in the order pattern, by() list, depth limit, start value, and the first failure is
// the one reported. The setup borrows the pattern, the labels and the prune traversal from this
// step, so the step must outlive it.
TResult<GlobWalkSetup> StepGlobPath::prepare(const Traverser& t) const {
    if (const auto* bad = std::get_if<GlobCompileFailure>(&pattern_)) {
        return fail(TraverserError(
            error::ValueError(error::ValueError::InvalidGlobPattern{pattern_text_, bad->position, bad->reason})));
    }
    auto c = config();
    if (!c) return std::unexpected(std::move(c.error()));
    GlobWalkSetup s;
    if (max_depth_) {
        const std::int64_t v = *max_depth_;
        if (v < 1) return fail(depth_error("must be at least 1, got " + std::to_string(v)));
        if (v > kMaxDepth) {
            return fail(depth_error("must be at most " + std::to_string(kMaxDepth) + ", got " + std::to_string(v)));
        }
        s.max_depth = static_cast<std::uint32_t>(v);
    }
    const auto start = step::navigation::start_of(t.value);
    if (!start) {
        return fail(TraverserError::cast_exception_str({"vertex", "vertexProperty", "computed (linked to vertex)"},
                                                       std::string(value_kind_word(t.value))));
    }
    s.key = std::move(c->key);
    s.pattern = &std::get<gp::GlobPattern>(pattern_);
    s.start = *start;
    s.labels = c->labels;
    s.prune = prune_ ? &*prune_ : nullptr;
    s.path = t.path;
    s.sack = t.sack;
    return s;
}

Status StepGlobPath::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    auto setup = prepare(t);
    if (!setup) return std::unexpected(std::move(setup.error()));
    const TraversalGraph& g = step::navigation::store_of(ctx);
    ScratchLease lease(ctx);
    bool revisited = false;
    // out may already hold results of earlier traversers. Only entries from this index on are
    // checked for duplicates, so a vertex reached from two incoming traversers stays in twice.
    const std::size_t first = out.size();
    auto st = walk(ctx, g, *setup, lease.scratch, revisited, [&](VertexHandle c) {
        out.emplace_back(TraverserValue::vertex(c), t.path, t.bulk, t.sack);
    });
    if (!st) return st;
    if (revisited) {
        // Keep the first traverser of each vertex this call appended, in place.
        auto& emitted = lease.scratch.emitted;
        emitted.clear();
        // Compacts in place and keeps the order: with first = 2 and A, B, A, C appended, the
        // second A is skipped, C moves to index 4 and the tail from 5 is erased.
        std::size_t kept = first;
        for (std::size_t i = first; i < out.size(); ++i) {
            const auto* v = out[i].value.as<value::tv::Vertex>();
            if (!emitted.insert(v->handle).second) continue;
            if (kept != i) out[kept] = std::move(out[i]);
            ++kept;
        }
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end());
    }
    return {};
}

TResult<std::uint64_t> StepGlobPath::count_traverser(TraverserContext& ctx, Traverser t) const {
    auto setup = prepare(t);
    if (!setup) return std::unexpected(std::move(setup.error()));
    const TraversalGraph& g = step::navigation::store_of(ctx);
    ScratchLease lease(ctx);
    auto& emitted = lease.scratch.emitted;
    const auto collect = [&emitted](VertexHandle c) { emitted.insert(c); };
    bool revisited = false;
    std::uint64_t matches = 0;
    if (setup->prune) {
        // A prune traversal may answer differently on a second walk: collect in one.
        emitted.clear();
        if (auto st = walk(ctx, g, *setup, lease.scratch, revisited, collect); !st) return std::unexpected(std::move(st.error()));
        matches = emitted.size();
    } else {
        // Counts without a set at first, which is exact as long as no vertex was entered twice.
        // Only if revisited was set is the walk repeated with a set, trading a second pass for no
        // hashing of matches in the tree case.
        auto st = walk(ctx, g, *setup, lease.scratch, revisited, [&matches](VertexHandle) { ++matches; });
        if (!st) return std::unexpected(std::move(st.error()));
        if (revisited) {
            emitted.clear();
            if (auto again = walk(ctx, g, *setup, lease.scratch, revisited, collect); !again) {
                return std::unexpected(std::move(again.error()));
            }
            matches = emitted.size();
        }
    }
    // Unmerged traversers are counted one by one, as the executor counts them.
    const std::uint64_t factor = ctx.bulked ? t.bulk : 1;
    // Three matches with bulk 5 give 15 when bulked and 3 otherwise. A product beyond 64 bits
    // becomes an error, not a wrapped count.
    std::uint64_t total;
    if (__builtin_mul_overflow(matches, factor, &total)) return fail(bulk::overflow("glob_path"));
    return total;
}

}  // namespace marrowvine::traversal::flatmap_steps
