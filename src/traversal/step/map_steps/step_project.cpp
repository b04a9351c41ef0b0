/*
 * Builds records with project() and path values with path(), both applying their by()s
 * round-robin. For records, project_into fills values, names and optional raw numbers, and process
 * wraps them into one record value. For paths, process_filter projects positions straight from the
 * arena, or from a windowed copy when a window is set. analyze_nested_paths stores whether the
 * by() children need the path, and the projections read that flag later.
 */
#include "traversal/step/map_steps/step_project.hpp"

#include <new>

#include <absl/container/inlined_vector.h>

#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/degree_counted_bys.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::map_steps {
namespace {

void render_bys(const std::vector<By>& bys, std::string& out) {
    for (const auto& by : bys) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
}

// The pointers lead into the by()s themselves, so a change made through them changes the step;
// by()s without a child are left out.
std::vector<AnonymousTraversal*> by_children(std::vector<By>& bys) {
    std::vector<AnonymousTraversal*> out;
    for (auto& by : bys) {
        if (AnonymousTraversal* child = step::support::by_traversal(by)) out.push_back(child);
    }
    return out;
}

PathRequirement children_need(std::vector<By>& bys, PathAnalysis& analysis) {
    PathRequirement need = PathRequirement::none();
    for (AnonymousTraversal* child : by_children(bys)) {
        need = PathRequirement::union_(need, child->analyze_paths(analysis, PathRequirement::none()));
    }
    return need;
}

}  // namespace

// ---- project ----

StepProject::StepProject(std::vector<std::string> keys) : keys_(std::move(keys)) {
    // The names are converted once, so records that keep every key can share this one list.
    std::vector<value::SmallString> names;
    names.reserve(keys_.size());
    for (const auto& k : keys_) names.emplace_back(k);
    record_keys_ = std::make_shared<const std::vector<value::SmallString>>(std::move(names));
}

void StepProject::fmt(std::string& out) const {
    out += "project(";
    out += display_option_vec_string(keys_);
    out += ')';
    render_bys(by_modulators_, out);
}

bool StepProject::push_modulator_by(By by, std::string_view) {
    // A refused by() is still counted and stored; the refusal comes out as an error when by_check_
    // is checked.
    ++by_check_.by_count;
    if (const char* reason = projection_refusal(by)) by_check_.reject(reason);
    by_modulators_.push_back(std::move(by));
    return false;
}

std::vector<AnonymousTraversal*> StepProject::child_traversals_mut() { return by_children(by_modulators_); }

PathRequirement StepProject::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    return children_need(by_modulators_, analysis);
}

// Fills values for one traverser. kept stays unset while every key has a value, so the caller can
// use the shared names. If held is given, it gets one slot for each entry of values; where a slot
// holds a number, the matching entry of values is only a placeholder. After an error the outputs
// may be partly filled.
Status StepProject::project_into(TraverserContext& ctx, const Traverser& t, std::vector<TraverserValue>& values,
                                 std::optional<std::vector<value::SmallString>>& kept,
                                 std::vector<support::HeldKey>* held,
                                 const physical::DegreeCountedBys* counts) const {
    if (auto e = by_check_.check("project")) return std::unexpected(std::move(*e));
    if (record_keys_->empty()) {
        return std::unexpected(
            boxed(TraverserError::ValueError{error::ValueError::PropertyNotFound{"keys", "project"}}));
    }
    const std::size_t n = by_modulators_.size();
    const auto& names = *record_keys_;
    // Clearing first lets a caller reuse the same buffers from one traverser to the next.
    values.clear();
    values.reserve(names.size());
    kept.reset();
    if (held) held->clear();
    // Both shortcuts below need a caller that asked for held and a value that is a vertex;
    // otherwise everything goes through fetch_by.
    const auto* at = held ? t.value.as<value::tv::Vertex>() : nullptr;
    const auto* vertex = ctx.column_keys ? at : nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Without by() each name gets the whole incoming value. No key can be dropped on this
        // route, so kept needs no care here.
        if (n == 0) {
            values.push_back(t.value.clone());
            if (held) held->emplace_back();
            continue;
        }
        // With 5 names and 2 by()s, the names take by() 0, 1, 0, 1, 0.
        const By& by = by_modulators_[i % n];
        if (held) {
            // What fetch_by() would read from the column first, as it is there.
            const auto* key = by.as<By::Property>();
            support::HeldKey& h = held->emplace_back();
            if (key && vertex) {
                // Read into its place (no copy, whose wide loads would wait on the read's stores).
                ::new (&h) support::HeldKey(ctx.column_keys->read_held(*vertex, key->key));
                // The number stays in held, and an empty value takes its place so that both lists
                // keep the same positions.
                if (physical::ColumnKeys::plain(h)) {
                    values.emplace_back();
                    if (kept) kept->push_back(names[i]);
                    continue;
                }
                // The slot must not pass for a held number, since the value now comes from
                // fetch_by below.
                h.kind = support::HeldKey::kMissing;
            } else if (counts && at) {
                // Counts are looked up by the position of the by(), not of the name, so names that
                // share a by() share its count. Where no count is given, fetch_by takes over.
                if (const auto c = counts->count(ctx, i % n, at->handle)) {
                    h.kind = support::HeldKey::kInteger;
                    h.integer = *c;
                    values.emplace_back();
                    if (kept) kept->push_back(names[i]);
                    continue;
                }
            }
        }
        auto v = step::support::fetch_by(ctx, t, by);
        if (!v) return std::unexpected(std::move(v.error()));
        if (!*v) {
            // The first drop copies the names before it, all of which have values. With a, b, c
            // and nothing for b, kept starts as a at i = 1 and ends as a, c.
            if (!kept) kept.emplace(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i));
            // Takes back the slot added above, so held stays as long as values.
            if (held) held->pop_back();
            continue;
        }
        values.push_back(std::move(**v));
        if (kept) kept->push_back(names[i]);
    }
    return {};
}

TResult<TraverserValue> StepProject::process(TraverserContext& ctx, const Traverser& t) const {
    std::vector<TraverserValue> values;
    std::optional<std::vector<value::SmallString>> kept;
    if (auto s = project_into(ctx, t, values, kept); !s) return std::unexpected(std::move(s.error()));
    // A new name list is made only when a key was dropped.
    SharedKeys keys =
        kept ? std::make_shared<const std::vector<value::SmallString>>(std::move(*kept)) : record_keys_;
    return TraverserValue::record(std::move(keys), std::move(values));
}

// ---- path ----

void StepPath::fmt(std::string& out) const {
    out += "path()";
    out += window_.render();
    render_bys(by_modulators_, out);
}

bool StepPath::push_modulator_args(LabelList args, EndpointSide side) {
    window_.push(std::move(args), side);
    return false;
}

bool StepPath::push_modulator_by(By by, std::string_view) {
    ++by_check_.by_count;
    if (const char* reason = projection_refusal(by)) by_check_.reject(reason);
    by_modulators_.push_back(std::move(by));
    return false;
}

std::vector<AnonymousTraversal*> StepPath::child_traversals_mut() { return by_children(by_modulators_); }

PathRequirement StepPath::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    // The children's need is kept in the flag for project_object and is not passed up as this
    // step's own requirement.
    by_needs_path_ = !children_need(by_modulators_, analysis).is_none();
    return PathRequirement::none();
}

std::optional<BoxedError> StepPath::plan_check() const {
    if (auto e = by_check_.check("path")) return e;
    return window_.check("path");
}

// The arena's path is copied before the window cuts it, so the stored nodes keep their full path.
TResult<value::TraverserPath> StepPath::windowed(TraverserContext& ctx, PathRef path) const {
    if (auto e = plan_check()) return std::unexpected(std::move(*e));
    value::TraverserPath full = ctx.paths.materialize(path);
    if (auto s = window_.slice(full); !s) return std::unexpected(std::move(s.error()));
    return full;
}

// Gives the windowed path with its values as they are; the by()s are applied in process_filter.
TResult<TraverserValue> StepPath::process(TraverserContext& ctx, const Traverser& t) const {
    auto path = windowed(ctx, t.path);
    if (!path) return std::unexpected(std::move(path.error()));
    return TraverserValue::path(std::move(*path));
}

namespace {

// Walks the positions of `path` root first, handing each node, its by() projection and the
// number of positions to `take`: false where a projection yields nothing.
template <class Take>
TResult<bool> each_projected(TraverserContext& ctx, PathRef path, const std::vector<By>& bys, bool needs_path,
                             Take&& take) {
    // The positions root first, by their indexes: a push of the arena may move its first nodes.
    absl::InlinedVector<PathRef, 8> refs;
    // Parent links run from the last position to the root, so refs is filled in reverse and read
    // from its back: with 3 positions, i = 0 takes refs[2], the root.
    for (PathRef ref = path; const value::PathNode* node = ctx.paths.node_if(ref); ref = node->parent) {
        refs.push_back(ref);
    }
    const std::size_t n = bys.size();
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const PathRef ref = refs[refs.size() - 1 - i];
        // bys must not be empty when the path has positions, since i % n would divide by zero. The
        // node is looked up afresh each time because an earlier projection may have moved it.
        auto v = step::support::project_object(bys[i % n], needs_path, ctx, ctx.paths.node(ref).value);
        if (!v) return std::unexpected(std::move(v.error()));
        // take has already received the earlier positions by now, so callers must throw away what
        // they gathered.
        if (!*v) return false;
        take(ref, std::move(**v), refs.size());
    }
    return true;
}

}  // namespace

// Appends the projected positions to out and leaves what the caller had there alone. It does not
// run plan_check, and at least one by() must be present.
TResult<bool> StepPath::project_positions(TraverserContext& ctx, PathRef path, std::vector<TraverserValue>& out) const {
    const std::size_t before = out.size();
    auto all = each_projected(ctx, path, by_modulators_, by_needs_path_,
                              [&](PathRef, TraverserValue v, std::size_t) { out.push_back(std::move(v)); });
    // An error and a projection without a value both cut out back to its length on entry.
    if (!all || !*all) out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
    return all;
}

// t is changed and moved from only on success; on an error or a drop its value is still the
// incoming one.
TResult<std::optional<Traverser>> StepPath::projected(TraverserContext& ctx, Traverser& t) const {
    if (auto e = plan_check()) return std::unexpected(std::move(*e));
    value::TraverserPath path;
    auto all = each_projected(ctx, t.path, by_modulators_, by_needs_path_, [&](PathRef ref, TraverserValue v, std::size_t count) {
        // The number of positions is first known inside the walk, so space is reserved at the
        // first one.
        if (path.steps.empty()) path.steps.reserve(count);
        std::optional<std::vector<value::SmallString>> labels;
        // Labels are copied from the arena node, so each projected value keeps the labels of its
        // position.
        if (const auto& held = ctx.paths.node(ref).labels) labels = *held;
        path.steps.emplace_back(std::move(v), std::move(labels));
    });
    if (!all) return std::unexpected(std::move(all.error()));
    if (!*all) return std::optional<Traverser>();
    t.value = TraverserValue::path(std::move(path));
    return std::optional<Traverser>(std::move(t));
}

TResult<std::optional<Traverser>> StepPath::process_filter(TraverserContext& ctx, Traverser t) const {
    // With by() and no window each position is projected from where the arena keeps it, with no
    // copy of its value made first.
    if (!by_modulators_.empty() && window_.modulator_count == 0) return projected(ctx, t);
    // The window is cut before the by()s are dealt out, so they count from the first position
    // left: if positions 2 to 4 remain, position 2 takes the first by().
    auto path = windowed(ctx, t.path);
    if (!path) return std::unexpected(std::move(path.error()));
    const std::size_t n = by_modulators_.size();
    if (n) {
        for (std::size_t i = 0; i < path->steps.size(); ++i) {
            auto& position = path->steps[i];
            auto v = step::support::project_object(by_modulators_[i % n], by_needs_path_, ctx, position.value());
            if (!v) return std::unexpected(std::move(v.error()));
            // One position without a value drops the whole traverser instead of leaving a gap in
            // the path.
            if (!*v) return std::optional<Traverser>();
            // Only the value is replaced; the position's labels stay.
            position.held = std::move(**v);
        }
    }
    t.value = TraverserValue::path(std::move(*path));
    return std::optional<Traverser>(std::move(t));
}

}  // namespace marrowvine::traversal::map_steps
