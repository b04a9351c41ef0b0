/*
 * Cuts a path down to the part between two labels and decides whether some object occurs in a path
 * twice. PathWindow notes a refused modulator when it is pushed, and check() later turns it into
 * an error. SimplicityFilter::is_simple() walks the parent links of the path arena when there is
 * neither window nor projection; otherwise windowed() materializes the path, slices it and
 * projects its steps. Longer paths are hashed and sorted, and objects with equal hashes are then
 * compared in full, so a collision alone does not count as a repeat. analyze() sets the flag that
 * gives child traversals a path, so it has to run before the first test.
 */
#include "traversal/step/support/path_window.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "value/compressed.hpp"
#include "value/hash.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::step::support {
namespace {

constexpr std::string_view kWindowReason = "from()/to() of a path step takes exactly one step label";

// The latest position carrying the label.
std::optional<std::size_t> latest_with(const value::TraverserPath& path, std::string_view label) {
    // The test comes before the decrement, so `i` runs from the last position down to 0 and an
    // empty path skips the loop. A step can carry several labels, and one match is enough.
    for (std::size_t i = path.steps.size(); i-- > 0;) {
        const auto& labels = path.steps[i].label;
        if (!labels) continue;
        for (const auto& l : *labels) {
            if (l.view() == label) return i;
        }
    }
    return std::nullopt;
}

BoxedError label_missing(std::string_view label) {
    return boxed(TraverserError::ValueError{error::ValueError::PropertyNotFound{std::string(label), "path"}});
}

// An object's hash with its place in the list being tested. The place leads back to the object
// when two hashes are equal.
struct HashedPosition {
    std::uint64_t hash;
    std::uint32_t index;
};

// Sorts by hash; short lists by insertion, as they are the common case.
template <class It, class Key>
void sort_by_hash(It first, It last, Key key) {
    // Both callers return early for fewer than two entries, so `first + 1` lies within the range.
    // The order among equal hashes is left open, which does no harm because any_repeat() compares
    // every pair of a run.
    if (last - first <= 20) {
        for (It i = first + 1; i < last; ++i) {
            for (It j = i; j > first && key(*j) < key(*(j - 1)); --j) std::iter_swap(j, j - 1);
        }
    } else {
        std::sort(first, last, [&](const auto& a, const auto& b) { return key(a) < key(b); });
    }
}

// Whether two positions of a run of equal hashes hold the same object.
template <class Entries, class Key, class Same>
bool any_repeat(const Entries& entries, Key key, Same same) {
    // The entries must be sorted by key, since only neighbours are gathered into a run. Hashes 3,
    // 7, 7, 9 make runs of one, two and one entries, and `same` is called once, for the two
    // sevens.
    const std::size_t n = entries.size();
    for (std::size_t start = 0; start < n;) {
        std::size_t end = start + 1;
        while (end < n && key(entries[end]) == key(entries[start])) ++end;
        for (std::size_t a = start; a < end; ++a) {
            for (std::size_t b = a + 1; b < end; ++b) {
                if (same(entries[a], entries[b])) return true;
            }
        }
        start = end;
    }
    return false;
}

using Scratch = std::array<std::uint8_t, 16>;
// A scratch entry holds the hash in bytes 0 to 7 and the arena index in bytes 8 to 11; the last
// four stay zero. The two readers and make_scratch() must agree on these offsets. The copies go
// through memcpy because a byte array need not be aligned for a 64-bit read.
std::uint64_t scratch_hash(const Scratch& s) {
    std::uint64_t h;
    std::memcpy(&h, s.data(), 8);
    return h;
}
std::uint32_t scratch_index(const Scratch& s) {
    std::uint32_t i;
    std::memcpy(&i, s.data() + 8, 4);
    return i;
}
Scratch make_scratch(std::uint64_t h, std::uint32_t i) {
    Scratch s{};
    std::memcpy(s.data(), &h, 8);
    std::memcpy(s.data() + 8, &i, 4);
    return s;
}

// Paths up to this long are tested pair by pair, each position's object resolved once: fewer
// operations than hashing and sorting every position, for the short paths most walks make.
constexpr std::size_t kPairwiseLength = 16;

// Whether some object occurs twice among the values of a short path. Vertices and edges, whose
// objects are equal exactly when their kinds and handles are, compare as two words each.
bool short_path_repeats(const GraphReader& g, std::span<const TraverserValue* const> values) {
    // At most kPairwiseLength values may be passed, as the arrays below have room for no more.
    const std::size_t n = values.size();
    std::array<std::uint64_t, kPairwiseLength> handles;
    std::array<std::uint8_t, kPairwiseLength> kinds;
    bool elements = true;
    for (std::size_t i = 0; i < n && elements; ++i) {
        if (const auto* v = values[i]->as<value::tv::Vertex>()) {
            // The generation fills the high half and the index the low half: generation 2 with
            // index 5 becomes 0x200000005. Both parts must match for two handles to be equal.
            handles[i] = (std::uint64_t{v->handle.generation} << 32) | v->handle.index;
            kinds[i] = 0;
        } else if (const auto* e = values[i]->as<value::tv::Edge>()) {
            handles[i] = (std::uint64_t{e->handle.generation} << 32) | e->handle.index;
            // A vertex and an edge can have the same handle words, so the kind is what keeps them
            // apart.
            kinds[i] = 1;
        } else {
            // One value that is neither vertex nor edge sends the whole path to the second pass,
            // where all positions are compared as resolved objects.
            elements = false;
        }
    }
    if (elements) {
        // Each position is compared with those before it, so every pair is met once: at most 120
        // comparisons for 16 positions.
        for (std::size_t a = 1; a < n; ++a) {
            for (std::size_t b = 0; b < a; ++b) {
                if (handles[a] == handles[b] && kinds[a] == kinds[b]) return true;
            }
        }
        return false;
    }
    std::array<value::PathObject, kPairwiseLength> objects;
    for (std::size_t i = 0; i < n; ++i) objects[i] = value::PathObject::resolve(g, *values[i]);
    for (std::size_t a = 1; a < n; ++a) {
        for (std::size_t b = 0; b < a; ++b) {
            if (objects[a] == objects[b]) return true;
        }
    }
    return false;
}

}  // namespace

// Gives no error unless a refusal was noted. The reason is copied into the error, which then does
// not depend on this object.
std::optional<BoxedError> ByModulatorCheck::check(std::string_view step) const {
    if (!rejected_reason) return std::nullopt;
    return boxed(TraverserError::InvalidModulator{std::string(step), rejected_at, "by()", std::string(*rejected_reason)});
}

// The count rises for every call, accepted or not, and before it is noted, so `rejected_at`
// includes the refused modulator itself. A second label for the same side replaces the first.
void PathWindow::push(LabelList labels, EndpointSide side) {
    ++modulator_count;
    // An empty list falls through to the refusal just as two labels do.
    if (labels.size() == 1) {
        (side == EndpointSide::To ? to_label : from_label) = std::move(labels.front());
        return;
    }
    // Only the first refusal is kept; later ones change neither the place nor the reason.
    if (!rejected_reason) {
        rejected_at = modulator_count;
        rejected_reason = kWindowReason;
    }
}

std::optional<BoxedError> PathWindow::check(std::string_view step) const {
    if (!rejected_reason) return std::nullopt;
    return boxed(
        TraverserError::InvalidModulator{std::string(step), rejected_at, "from()/to()", std::string(*rejected_reason)});
}

// Keeps the steps from `from` to `to`, both included. A side without a label reaches to that end
// of the path, and a label that occurs more than once means its latest position. On an error the
// path is left as it was.
Status PathWindow::slice(value::TraverserPath& path) const {
    if (!has_labels()) return {};
    std::size_t from = 0;
    // The test for an empty path keeps size() - 1 from wrapping around to a huge position.
    std::size_t to = path.steps.empty() ? 0 : path.steps.size() - 1;
    if (from_label) {
        auto f = latest_with(path, *from_label);
        if (!f) return fail(label_missing(*from_label));
        from = *f;
    }
    if (to_label) {
        auto t = latest_with(path, *to_label);
        if (!t) return fail(label_missing(*to_label));
        to = *t;
    }
    // This can only be true with both labels set: without from() the start is 0, and without to()
    // the end is the last position. Both labels can therefore be read for the message.
    if (from > to) {
        return fail(TraverserError::QueryExecution{
            "path window",
            fmt::format("the path position labelled '{}' comes after the one labelled '{}', so from() and to() select "
                        "no sub-path; swap them or label the positions in path order with as()",
                        *from_label, *to_label)});
    }
    if (path.steps.empty()) return {};
    // The tail goes first, as erasing the front would shift the position `to` stands for. Six
    // steps with from 1 and to 3 lose positions 4 and 5, then 0, and three remain.
    path.steps.erase(path.steps.begin() + static_cast<std::ptrdiff_t>(to) + 1, path.steps.end());
    path.steps.erase(path.steps.begin(), path.steps.begin() + static_cast<std::ptrdiff_t>(from));
    return {};
}

// from() is written before to(), in whichever order they were pushed.
std::string PathWindow::render() const {
    std::string out;
    if (from_label) out += fmt::format(".from({})", value::literal::script_string(*from_label));
    if (to_label) out += fmt::format(".to({})", value::literal::script_string(*to_label));
    return out;
}

// Only a child traversal that needs a path gets a traverser built for it; any other projection is
// fetched from the bare object. The result can be empty without an error, when the projection
// yields nothing.
value::Fetched project_object(const By& by, bool with_path, TraverserContext& ctx, const TraverserValue& object) {
    if (!with_path || !by.as<By::Traversal>()) return fetch_by_value(ctx, object, by);
    Traverser t(object, PathRef::none(), 1, ctx.initial_sack);
    {
        // The node has no parent, so the child sees a path holding this object alone, not the path
        // under test.
        auto node = ctx.paths.push(PathRef::none(), object, nullptr);
        if (!node) return std::unexpected(std::move(node.error()));
        t.path = *node;
    }
    return fetch_by(ctx, t, by);
}

// Objects that compare equal must hash equal, or any_repeat() would never bring them together. A
// change to how path objects compare therefore needs a matching change here.
std::uint64_t path_object_hash(const value::PathObject& o) {
    value::FnvHasher h;
    switch (o.form()) {
        case value::PathObject::Form::Text: h.text(o.text()); break;
        case value::PathObject::Form::Property: {
            const value::ElementProperty& p = *o.property();
            // A string hashes as its text, so a stored string meets an equal label text.
            if (p.is_string()) {
                h.text(p.str().view());
            } else if (p.is_compressed()) {
                // Compressed text is hashed by its characters, so it meets the same text held as a
                // plain string.
                p.compressed_text().with_text([&h](std::string_view text) { h.text(text); });
            } else {
                p.hash(h);
            }
            break;
        }
        case value::PathObject::Form::Value: o.value()->hash(h); break;
    }
    return h.finish();
}

// A refused projection is noted and still added, so render_modulators() shows it; the error itself
// comes from plan_check().
void SimplicityFilter::push_by(By by) {
    ++by_check.by_count;
    if (const char* reason = projection_refusal(by)) by_check.reject(reason);
    projections.push_back(std::move(by));
}

PathRequirement SimplicityFilter::analyze(PathAnalysis& analysis) {
    PathRequirement need = PathRequirement::none();
    for (auto& by : projections) {
        if (AnonymousTraversal* child = by_traversal(by)) {
            need = PathRequirement::union_(need, child->analyze_paths(analysis, PathRequirement::none()));
        }
    }
    // What the children need is met by the one-node paths of project_object(), so it is kept as a
    // flag and not passed on to the caller.
    projections_need_path = !need.is_none();
    return PathRequirement::none();
}

std::vector<AnonymousTraversal*> SimplicityFilter::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    for (auto& by : projections) {
        if (AnonymousTraversal* child = by_traversal(by)) out.push_back(child);
    }
    return out;
}

// Where both a by() and a window modulator were refused, the by() refusal is the one reported.
std::optional<BoxedError> SimplicityFilter::plan_check(std::string_view step) const {
    if (auto e = by_check.check(step)) return e;
    return window.check(step);
}

std::string SimplicityFilter::render_modulators() const {
    std::string out = window.render();
    for (const auto& by : projections) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
    return out;
}

// True means no object repeats and false that one does. The result is empty only by way of
// windowed(), when a projection yields nothing for a step.
TResult<std::optional<bool>> SimplicityFilter::is_simple(std::string_view step, TraverserContext& ctx,
                                                         PathRef path) const {
    if (!projections.empty() || window.has_labels()) return windowed(step, ctx, path);
    const auto& arena = ctx.paths;
    const auto& g = ctx.reader();
    std::array<const TraverserValue*, kPairwiseLength> short_path;
    std::size_t length = 0;
    PathRef at = path;
    // Walks from the last step towards the first and stops at the end of the chain, at an index
    // outside the arena, or when the array is full. The pointers lead into the arena, and nothing
    // is pushed to it before they are used.
    for (; !at.is_none() && at.index < arena.size() && length < kPairwiseLength; at = arena.node(at).parent) {
        short_path[length++] = &arena.node(at).value;
    }
    // Tells a finished walk from a full array. A path of exactly 16 steps has reached its end and
    // is settled pair by pair; with a 17th step `at` still names a node, and the path goes on to
    // hashing.
    if (at.is_none() || at.index >= arena.size()) {
        return !short_path_repeats(g, std::span<const TraverserValue* const>(short_path.data(), length));
    }
    auto& scratch = ctx.scratch().simple_path_scratch;
    // The list is shared through the context and may still hold the entries of an earlier path.
    // The walk below starts again from `path`, since `at` has already moved along.
    scratch.clear();
    for (PathRef ref = path; !ref.is_none() && ref.index < arena.size(); ref = arena.node(ref).parent) {
        const auto object = value::PathObject::resolve(g, arena.node(ref).value);
        scratch.push_back(make_scratch(path_object_hash(object), ref.index));
    }
    if (scratch.size() < 2) return true;
    sort_by_hash(scratch.begin(), scratch.end(), scratch_hash);
    // An entry keeps only the hash and the arena index, so the objects are resolved again here,
    // but just for pairs whose hashes are equal.
    const bool repeat = any_repeat(scratch, scratch_hash, [&](const Scratch& a, const Scratch& b) {
        return value::PathObject::resolve(g, arena.node(PathRef{scratch_index(a)}).value) ==
               value::PathObject::resolve(g, arena.node(PathRef{scratch_index(b)}).value);
    });
    return !repeat;
}

// The order matters: a refused modulator fails before any work is done, and slicing comes before
// projecting, so steps outside the window are never projected and cannot fail or drop the
// traverser.
TResult<std::optional<bool>> SimplicityFilter::windowed(std::string_view step, TraverserContext& ctx,
                                                        PathRef path) const {
    if (auto e = plan_check(step)) return std::unexpected(std::move(*e));
    value::TraverserPath full = ctx.paths.materialize(path);
    if (auto s = window.slice(full); !s) return std::unexpected(std::move(s.error()));
    std::vector<TraverserValue> objects;
    objects.reserve(full.steps.size());
    for (std::size_t i = 0; i < full.steps.size(); ++i) {
        if (projections.empty()) {
            objects.push_back(full.steps[i].value());
            continue;
        }
        // The projections take turns, counted from the first step of the window: with two of them,
        // steps 0, 2 and 4 use the first, and steps 1 and 3 the second.
        auto projected = project_object(projections[i % projections.size()], projections_need_path, ctx,
                                        full.steps[i].value());
        if (!projected) return std::unexpected(std::move(projected.error()));
        // An empty result is neither true nor false, and the steps after this one are not looked
        // at.
        if (!*projected) return std::optional<bool>();
        objects.push_back(std::move(**projected));
    }
    // None or one object cannot repeat, and sort_by_hash() relies on at least two entries.
    if (objects.size() < 2) return true;
    const auto& g = ctx.reader();
    std::vector<HashedPosition> hashed;
    hashed.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // `objects` is complete by now and keeps its order, so the index still finds the object
        // after `hashed` has been sorted.
        hashed.push_back({path_object_hash(value::PathObject::resolve(g, objects[i])), static_cast<std::uint32_t>(i)});
    }
    const auto key = [](const HashedPosition& p) { return p.hash; };
    sort_by_hash(hashed.begin(), hashed.end(), key);
    const bool repeat = any_repeat(hashed, key, [&](const HashedPosition& a, const HashedPosition& b) {
        return value::PathObject::resolve(g, objects[a.index]) == value::PathObject::resolve(g, objects[b.index]);
    });
    return !repeat;
}

}  // namespace marrowvine::traversal::step::support
