/*
 * Gathers the timings, counts and memory readings of a run's steps in a tree of nodes and turns
 * that tree into the metrics report. The path to the current node is kept as a stack of positions,
 * each an index into the children of the node before it, so it stays usable when a list
 * reallocates. Entering a step pushes a position; exiting it or taking it back pops one, and
 * relabelling or merging loop figures works on the node still on top. Building the report consumes
 * the tree. A separate recursive estimator gives the heap bytes behind a traverser value.
 */
#include "traversal/step/profile.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "value/depth.hpp"

namespace marrowvine::traversal {

namespace context {
std::string ProfileType::token_literal() const {
    // Zero bits need their own spelling, as joining no names would give an empty string.
    if (bits == 0) return "ProfileType.none()";
    std::vector<std::string> names;
    if (bits & Memory) names.emplace_back("ProfileType.Memory");
    return fmt::format("{}", fmt::join(names, " | "));
}
}  // namespace context

// Keys without a child index come first, then by child index, then by step index: (none, 5) < (0,
// 1) < (0, 3) < (1, 0). The binary search in enter_step needs every list kept in this order.
bool operator<(const ProfileKey& a, const ProfileKey& b) {
    if (a.child_index.has_value() != b.child_index.has_value()) return !a.child_index.has_value();
    if (a.child_index && *a.child_index != *b.child_index) return *a.child_index < *b.child_index;
    return a.step_index < b.step_index;
}

namespace {

// A signed sum overflows only when both operands have the same sign, so the sign of b alone tells
// which limit was crossed: max + 1 stays at max, min + -1 at min.
std::int64_t sat_add_signed(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

void respell_nodes(std::vector<ProfileNode>& nodes) {
    for (auto& n : nodes) {
        n.label = spelling::respell(n.label, true).into_string();
        respell_nodes(n.children);
    }
}

}  // namespace

// Follows the first `depth` positions of the stack from the roots; a position
// that no longer resolves leaves the current list unchanged.
std::vector<ProfileNode>* ProfileContext::list_at_depth(std::size_t depth) {
    // With a stack of {1, 0}, depth 1 gives the children of roots[1], the list holding the current
    // node, and depth 2 gives that node's own children.
    std::vector<ProfileNode>* list = &roots;
    for (std::size_t i = 0; i < depth && i < stack.size(); ++i) {
        if (stack[i] < list->size()) list = &(*list)[stack[i]].children;
    }
    return list;
}

// Returns true when a node was made, false when a repeated step found its earlier one;
// take_back_step needs that answer. The label is built only for a new node, so repeated calls
// don't pay for it.
bool ProfileContext::enter_step(ProfileKey key, const LabelMaker& make_label) {
    auto* list = list_at_depth(stack.size());
    auto it = std::lower_bound(list->begin(), list->end(), key,
                               [](const ProfileNode& n, const ProfileKey& k) { return n.key < k; });
    if (it != list->end() && it->key == key) {
        stack.push_back(std::size_t(it - list->begin()));
        return false;
    }
    ProfileNode node;
    node.key = key;
    auto [label, path] = make_label();
    node.label = std::move(label);
    node.path_recording = std::move(path);
    // Taken before the insert, which invalidates the iterator. Entering step 1 among steps 0 and 2
    // gives position 1 and moves step 2 to position 2; the stack's earlier positions index
    // ancestor lists and are unaffected.
    const auto pos = std::size_t(it - list->begin());
    list->insert(it, std::move(node));
    stack.push_back(pos);
    return true;
}

// Undoes enter_step without recording a call. `made` must be what that enter_step returned: true
// for a node that existed before would erase its accumulated figures and children.
void ProfileContext::take_back_step(bool made) {
    if (stack.empty()) return;
    const std::size_t p = stack.back();
    stack.pop_back();
    if (!made) return;
    // No position on the stack points into the list that holds the node.
    auto* list = list_at_depth(stack.size());
    if (p < list->size()) list->erase(list->begin() + static_cast<std::ptrdiff_t>(p));
}

void ProfileContext::relabel_step(std::string label) {
    if (stack.empty()) return;
    // The node stays on the stack here, so its list is one level above the full depth; the empty
    // check keeps the subtraction from wrapping.
    auto* list = list_at_depth(stack.size() - 1);
    if (stack.back() < list->size()) (*list)[stack.back()].label = std::move(label);
}

void ProfileContext::exit_step(metrics::Duration elapsed, std::uint64_t in, std::uint64_t out,
                               std::uint64_t extra_bulk, std::optional<metrics::MemoryMetrics> memory) {
    if (stack.empty()) return;
    const std::size_t p = stack.back();
    // Popped before the lookup, so the remaining stack leads to the list that holds the node, and
    // the stack stays balanced even if the position no longer resolves.
    stack.pop_back();
    auto* list = list_at_depth(stack.size());
    if (p >= list->size()) return;
    ProfileNode& n = (*list)[p];
    // The first call sets both bounds, so the fields' initial values never take part in the min
    // and max.
    if (n.calls == 0) {
        n.min_duration = elapsed;
        n.max_duration = elapsed;
    } else {
        n.min_duration = std::min(n.min_duration, elapsed);
        n.max_duration = std::max(n.max_duration, elapsed);
    }
    n.calls += 1;
    n.duration += elapsed;
    n.count_in += in;
    n.traverser_count += out;
    // With 3 traversers out and an extra bulk of 7, traverser_count grows by 3 and element_count
    // by 10.
    n.element_count = base::sat_add(base::sat_add(n.element_count, out), extra_bulk);
    if (memory) {
        if (!n.memory) {
            n.memory = std::move(memory);
        } else {
            auto& m = *n.memory;
            m.bytes_materialized = base::sat_add(m.bytes_materialized, memory->bytes_materialized);
            // The source is not combined: the latest reading's replaces the earlier one.
            m.source = memory->source;
            // An absent figure is not a zero: the first one present is taken as it is, and a later
            // reading without one leaves the sum alone.
            if (!m.bytes_retained) {
                m.bytes_retained = memory->bytes_retained;
            } else if (memory->bytes_retained) {
                m.bytes_retained = sat_add_signed(*m.bytes_retained, *memory->bytes_retained);
            }
            if (!m.alloc_count) {
                m.alloc_count = memory->alloc_count;
            } else if (memory->alloc_count) {
                m.alloc_count = base::sat_add(*m.alloc_count, *memory->alloc_count);
            }
        }
    }
}

// Must run while the step is still on the stack. The old average is weighted by the traversers
// recorded so far, which exit_step adds to: 4 traversers averaging 2 loops, merged with weight 1
// averaging 7, give (8 + 7) / 5 = 3.
void ProfileContext::merge_loop_summary(const metrics::LoopSummary& summary, std::uint64_t weight) {
    if (stack.empty()) return;
    auto* list = list_at_depth(stack.size() - 1);
    const std::size_t p = stack.back();
    if (p >= list->size()) return;
    ProfileNode& n = (*list)[p];
    if (!n.loops) {
        n.loops = summary;
        return;
    }
    auto& l = *n.loops;
    const double w = double(n.traverser_count);
    const double total = w + double(weight);
    // With no weight on either side the division would give NaN, so the old average stays.
    if (total != 0.0) {
        l.avg_loops_per_traverser =
            (w * l.avg_loops_per_traverser + double(weight) * summary.avg_loops_per_traverser) / total;
    }
    l.total_loops += summary.total_loops;
    l.max_depth = std::max(l.max_depth, summary.max_depth);
}

void ProfileContext::respell(Spelling spelling) {
    // Other spellings leave the labels as they were recorded. Keys are untouched, so the order of
    // the lists holds.
    if (spelling == Spelling::Camel) respell_nodes(roots);
}

metrics::Metrics ProfileNode::into_metrics(std::string id, metrics::Duration total) && {
    metrics::Metrics m;
    for (auto& child : children) {
        // Ids extend the parent's: under "2", the child with child index 1 and step index 0
        // becomes "2.1.0". That is why `id` is moved out only after this loop.
        std::string child_id =
            fmt::format("{}.{}.{}", id, child.key.child_index.value_or(0), child.key.step_index);
        m.nested.push_back(std::move(child).into_metrics(std::move(child_id), total));
    }
    // The share is of the whole run at every depth, not of the parent: 25 out of 200 is 12.5. A
    // zero total reports 0 instead of dividing by it.
    m.percent_duration = total.count() == 0 ? 0.0 : double(duration.count()) * 100.0 / double(total.count());
    m.id = std::move(id);
    m.name = std::move(label);
    m.path_recording = std::move(path_recording);
    m.duration = duration;
    // A node that was entered but never exited has no bounds to report.
    if (calls >= 1) m.min_max_duration = std::make_pair(min_duration, max_duration);
    m.calls = calls;
    m.count_in = count_in;
    m.traverser_count = traverser_count;
    m.element_count = element_count;
    m.loops = loops;
    m.memory = std::move(memory);
    return m;
}

metrics::TraversalMetrics ProfileContext::into_metrics(metrics::Duration total) && {
    metrics::TraversalMetrics out;
    for (auto& node : roots) {
        std::string id = fmt::format("{}", node.key.step_index);
        out.metrics.push_back(std::move(node).into_metrics(std::move(id), total));
    }
    out.optimizer_rules_applied = std::move(optimizer_rules_applied);
    out.duration = total;
    return out;
}

namespace profile {
namespace {

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a + b; }

}  // namespace

std::uint64_t estimate_traverser_value_bytes(const value::TraverserValue& start) {
    using namespace value::tv;
    using value::TvKind;
    value::depth::WalkGuard guard;
    std::uint64_t total = 0;
    const value::TraverserValue* v = &start;
    // Nested entries are followed through their values in a loop, so a long chain doesn't deepen
    // the recursion; only the keys recurse.
    while (v->kind() == TvKind::Entry) {
        total = add(total, 128 + profile::estimate_traverser_value_bytes(v->entry_key()));
        v = &v->entry_value();
    }
    switch (v->kind()) {
        case TvKind::Computed: return add(total, v->as<Computed>()->value.estimated_heap_bytes());
        case TvKind::VertexProperty: return add(total, v->as<VertexProperty>()->key.heap_capacity());
        case TvKind::EdgeProperty: return add(total, v->as<EdgeProperty>()->key.heap_capacity());
        case TvKind::Vertex:
        case TvKind::Edge: return total;
        case TvKind::PathProperty: {
            const auto& p = *v->as<PathProperty>()->payload;
            return add(total, 64 + p.key.heap_capacity() + p.value.estimated_heap_bytes());
        }
        case TvKind::Path: {
            const auto& steps = v->as<Path>()->path.steps;
            // Counts capacity, not size, as reserved slots take memory too. In the array case
            // below, 5 items in room for 8 cost 8 * 64 = 512 bytes before their contents.
            std::uint64_t sum = steps.capacity() * 96;
            for (const auto& s : steps) sum = add(sum, profile::estimate_traverser_value_bytes(s.value()));
            return add(total, sum);
        }
        case TvKind::Record: {
            const auto& values = v->as<Record>()->values;
            std::uint64_t sum = values.capacity() * 64;
            for (const auto& x : values) sum = add(sum, profile::estimate_traverser_value_bytes(x));
            return add(total, sum);
        }
        case TvKind::Object: {
            const auto& map = v->object_map();
            // Goes by the number of entries: 2 entries cost 256 bytes before their keys and values
            // are added.
            std::uint64_t sum = map.size() * 128;
            for (const auto& e : map) {
                sum = add(sum, profile::estimate_traverser_value_bytes(e.key));
                sum = add(sum, profile::estimate_traverser_value_bytes(e.value));
            }
            return add(total, sum);
        }
        case TvKind::Array: {
            const auto& items = v->as<Array>()->items;
            std::uint64_t sum = items.capacity() * 64;
            for (const auto& x : items) sum = add(sum, profile::estimate_traverser_value_bytes(x));
            return add(total, sum);
        }
        case TvKind::Schema: return add(total, 192);
        case TvKind::Graph: return add(total, 8);
        // The loop above has already unwrapped every entry, so this case only completes the
        // switch.
        case TvKind::Entry: break;
    }
    return total;
}

}  // namespace profile

}  // namespace marrowvine::traversal
