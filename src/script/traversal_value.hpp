// The script traversal value: every traversal a script builds (g, __, _g and
// everything derived from them) is one ScriptGraphTraversalSource. Recorded
// steps are immutable once recorded, so copies of a value share them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/io_error.hpp"
#include "lang/engine.hpp"
#include "lang/error.hpp"
#include "script/eval_access.hpp"
#include "traversal/option_map.hpp"
#include "traversal/optimizer/restrictions.hpp"

namespace marrowvine::graph {
namespace shared {
class AnyGraph;
}
using shared::AnyGraph;
class TraversalGraph;
}  // namespace marrowvine::graph

namespace marrowvine::traversal {
class AnonymousTraversal;
}

namespace marrowvine::script::source {

// One recorded step; defined by the traversal builder (script/builder).
class RecordedStep;
using StepPtr = std::shared_ptr<const RecordedStep>;
enum class RecordedKind : std::uint8_t;
// A block that holds several recorded steps of one chain (script/builder).
class StepArena;

// The recorded steps of a traversal value, oldest first. The first few live in
// the value itself, so a short chain costs no allocation for its list. Longer
// lists live in an append-only buffer that values derived from one another
// share: the first value to extend a buffer at its end appends in place, any
// other copies its prefix. So a chain of n steps built one call at a time costs
// O(n), not O(n^2). Recorded slots never change.
class StepList {
public:
    using value_type = StepPtr;
    using const_iterator = const StepPtr*;
    using iterator = const StepPtr*;

    StepList() = default;
    StepList(std::vector<StepPtr> items);  // NOLINT: a plain list of steps converts
    StepList(const StepList& other)
        : buffer_(other.buffer_), size_(other.size_), arena_(other.arena_), arena_end_(other.arena_end_) {
        if (!buffer_)
            for (std::size_t i = 0; i < size_; ++i) local_[i] = other.local_[i];
    }
    // Moves swap the local slots (this side's are empty), which costs no reference-count work.
    StepList(StepList&& other) noexcept
        : buffer_(std::move(other.buffer_)), size_(other.size_), arena_(other.arena_), arena_end_(other.arena_end_) {
        if (!buffer_)
            for (std::size_t i = 0; i < size_; ++i) local_[i].swap(other.local_[i]);
        other.size_ = 0;
        other.arena_ = nullptr;
    }
    StepList& operator=(const StepList& other) {
        if (this != &other) {
            StepList copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    StepList& operator=(StepList&& other) noexcept {
        if (this != &other) {
            clear();
            buffer_ = std::move(other.buffer_);
            size_ = other.size_;
            arena_ = other.arena_;
            arena_end_ = other.arena_end_;
            if (!buffer_)
                for (std::size_t i = 0; i < size_; ++i) local_[i].swap(other.local_[i]);
            other.size_ = 0;
            other.arena_ = nullptr;
        }
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const StepPtr* begin() const { return buffer_ ? buffer_->items : local_; }
    const StepPtr* end() const { return begin() + size_; }
    const StepPtr& operator[](std::size_t i) const { return begin()[i]; }
    const StepPtr& front() const { return begin()[0]; }
    const StepPtr& back() const { return begin()[size_ - 1]; }

    void push_back(StepPtr step) {
        arena_ = nullptr;
        if (!buffer_ && size_ < kLocal) {
            local_[size_++] = std::move(step);
            return;
        }
        push_back_slow(std::move(step));
    }
    // The same for a step made in `arena`, ending at offset `arena_end` there.
    void push_back(StepPtr step, StepArena* arena, std::uint32_t arena_end) {
        push_back(std::move(step));
        arena_ = arena;
        arena_end_ = arena_end;
    }
    // The arena the last step was made in (none when it was not made in one) and
    // where it ends there: a value extending this list may make its next step
    // right after it when nothing else has taken that room.
    StepArena* arena() const { return arena_; }
    std::uint32_t arena_end() const { return arena_end_; }
    void swap(StepList& other) noexcept {
        // Slots past a list's local steps are empty (all of them while it has a buffer).
        const std::size_t used = std::min(kLocal, std::max(size_, other.size_));
        for (std::size_t i = 0; i < used; ++i) local_[i].swap(other.local_[i]);
        buffer_.swap(other.buffer_);
        std::swap(size_, other.size_);
        std::swap(arena_, other.arena_);
        std::swap(arena_end_, other.arena_end_);
    }
    void clear() {
        if (!buffer_)
            for (std::size_t i = 0; i < size_; ++i) local_[i].reset();
        buffer_.reset();
        size_ = 0;
        arena_ = nullptr;
    }
    std::vector<StepPtr> to_vector() const { return {begin(), end()}; }
    operator std::vector<StepPtr>() const { return to_vector(); }  // NOLINT

private:
    static constexpr std::size_t kLocal = 4;
    // Up to kInline slots live in the buffer object itself, so a buffer costs
    // one allocation, not two.
    struct Buffer {
        static constexpr std::size_t kInline = 8;
        explicit Buffer(std::size_t cap)
            : heap(cap > kInline ? new StepPtr[cap] : nullptr), items(heap ? heap.get() : local), capacity(cap) {}
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        StepPtr local[kInline];
        std::unique_ptr<StepPtr[]> heap;
        StepPtr* items;
        std::size_t capacity;
        std::atomic<std::size_t> used{0};
    };
    void push_back_slow(StepPtr step);
    StepPtr local_[kLocal];  // the steps while there is no buffer
    std::shared_ptr<Buffer> buffer_;
    std::size_t size_ = 0;
    // Not an owner: the last step, an alias of the arena, keeps it alive.
    StepArena* arena_ = nullptr;
    std::uint32_t arena_end_ = 0;
};

class ScriptGraphTraversalSource {
public:
    StepList steps;                                   // oldest first
    traversal::OptionMap options;                     // source options set by with(..)
    std::shared_ptr<const ScriptAccess> access;       // never null
    std::shared_ptr<graph::AnyGraph> graph;           // none for anonymous traversals
    bool private_graph = false;                       // the graph belongs to the script
    bool anonymous = false;                           // __ or a one-step child traversal
    // How many traversal levels nest inside this one (0: no child traversal).
    // Kept by the step methods (script/nesting), which refuse a value nested
    // deeper than the evaluation's value-depth bound, so that every walk over
    // the nested levels (rendering, lowering, running, dropping) stays bounded.
    std::uint32_t nesting = 0;
    // Set while a step method may take this value apart instead of copying it
    // (source::ReceiverDonation). A copy or an assignment never carries it.
    struct DonationMark {
        mutable bool on = false;
        DonationMark() = default;
        DonationMark(const DonationMark&) noexcept {}
        DonationMark& operator=(const DonationMark&) noexcept { return *this; }
    };
    DonationMark donation;

    ScriptGraphTraversalSource();
    // With the access given rather than the default one.
    explicit ScriptGraphTraversalSource(std::shared_ptr<const ScriptAccess> given) : access(std::move(given)) {}
    // `self` (taken apart when it is donated, else copied) followed by `step`:
    // what source::add_step returns, built in place wherever it is constructed.
    struct Appending {};
    ScriptGraphTraversalSource(Appending, const ScriptGraphTraversalSource& self, StepPtr step);
    // The same for a step made in an arena after `self`'s last step.
    struct MadeStep {
        StepPtr step;
        StepArena* arena = nullptr;
        std::uint32_t arena_end = 0;
    };
    ScriptGraphTraversalSource(Appending, const ScriptGraphTraversalSource& self, MadeStep step)
        : ScriptGraphTraversalSource(self, take_donated(self)) {
        steps.push_back(std::move(step.step), step.arena, step.arena_end);
    }

private:
    // Every member moved from `taken` when there is one, else copied from `self`,
    // as the move or copy constructor would (the donation mark is never carried).
    ScriptGraphTraversalSource(const ScriptGraphTraversalSource& self, ScriptGraphTraversalSource* taken)
        : steps(taken ? std::move(taken->steps) : self.steps),
          options(taken ? std::move(taken->options) : self.options.empty() ? traversal::OptionMap() : self.options),
          access(taken ? std::move(taken->access) : self.access),
          graph(taken ? std::move(taken->graph) : self.graph),
          private_graph(self.private_graph),
          anonymous(self.anonymous),
          nesting(self.nesting) {}
    // The value itself when it was donated (once), else none.
    static ScriptGraphTraversalSource* take_donated(const ScriptGraphTraversalSource& self) {
        if (!self.donation.on) return nullptr;
        self.donation.on = false;
        // The donated value is a non-const object nothing else reads.
        return const_cast<ScriptGraphTraversalSource*>(&self);
    }

public:
    // The value with the access context replaced and the private flag set as given.
    ScriptGraphTraversalSource with_access(std::shared_ptr<const ScriptAccess> access, bool private_flag) &&;
    // The graphs a graph result may be bound back to.
    struct GraphOrigin graph_origin() const;
    // The pre-run permission state of this value.
    traversal::Restrictions restrictions() const;
    // The permission check of one graph-level operation.
    std::expected<void, lang::ScriptEvalError> require(std::string_view operation,
                                                       const traversal::StepAccess& request) const;
    // Whether require() lets every request through without reading it: under an authorizer that
    // refuses nothing a caller in a loop need not build the request at all.
    bool refuses_nothing() const {
        return !access || !access->authorizer || access->authorizer->allows_everything();
    }
    // The graphs of `with_side_effect` source steps whose value came from a host graph.
    std::vector<std::shared_ptr<graph::AnyGraph>> host_side_effect_graphs() const;

    // The recorded steps as one engine traversal level (script/lower). `top_level`
    // is true for the main traversal of a terminal, false for a child or for
    // rendering the value as script text. Never fails; problems surface when
    // the level runs.
    traversal::AnonymousTraversal lower(bool top_level) const;
    // The recorded steps with infix and()/or() markers folded into and/or steps;
    // none when there is no marker (the recorded list is used as it is).
    std::optional<std::vector<StepPtr>> fold_connectives(bool top_level) const;
    // Folds the markers of one connective (`marker`: the infix and() or or()
    // kind) into one and/or step whose operands copy this value's context.
    std::vector<StepPtr> fold_connective(std::vector<StepPtr> steps, RecordedKind marker, bool top_level) const;
};

// Exchanges the contents of two values, their donation marks staying put: what
// a step method built goes into the receiver's own object without the work
// of a move assignment. Names every member, so a new member must join here.
inline void swap_contents(ScriptGraphTraversalSource& a, ScriptGraphTraversalSource& b) noexcept {
    a.steps.swap(b.steps);
    a.options.swap(b.options);
    a.access.swap(b.access);
    a.graph.swap(b.graph);
    std::swap(a.private_graph, b.private_graph);
    std::swap(a.anonymous, b.anonymous);
    std::swap(a.nesting, b.nesting);
}

struct GraphOrigin {
    std::vector<std::shared_ptr<graph::AnyGraph>> graphs;
    std::shared_ptr<const ScriptAccess> access;

    // A traversal value over a graph result: private unless it is one of the origin's graphs.
    ScriptGraphTraversalSource source(std::shared_ptr<graph::AnyGraph> graph) const;
};

// The script type offered as `GraphSource`.
struct ScriptGraphSource {
    static ScriptGraphTraversalSource graph(std::shared_ptr<graph::AnyGraph> graph);
    static ScriptGraphTraversalSource empty();
    static ScriptGraphTraversalSource tinkerpop_modern();
    static ScriptGraphTraversalSource file_tree();
    static ScriptGraphTraversalSource empty_in(lang::ScriptCallContext& ctx);
    static ScriptGraphTraversalSource tinkerpop_modern_in(lang::ScriptCallContext& ctx);
    static ScriptGraphTraversalSource file_tree_in(lang::ScriptCallContext& ctx);
    static ScriptGraphTraversalSource private_graph_in(lang::ScriptCallContext& ctx, graph::TraversalGraph graph);
    static std::expected<ScriptGraphTraversalSource, lang::ScriptEvalError> file_with(
        std::shared_ptr<const ScriptAccess> access, std::string path);
};

// The graph a `with_side_effect` source step holds, with the private flag of the
// traversal value it came from.
struct SideEffectGraph {
    std::shared_ptr<graph::AnyGraph> graph;
    bool from_private = false;
};
// Defined by the traversal builder beside RecordedStep: the graph of a `with_side_effect`
// source step, none for every other step.
std::optional<SideEffectGraph> side_effect_graph(const RecordedStep& step);

// Defined by the terminals: runs the traversal on its graph and answers the
// array of its results.
std::expected<lang::ScriptValue, lang::ScriptEvalError> to_list(
    const ScriptGraphTraversalSource& traversal);

// Defined by the lowering: the anonymous traversal's script text ("__.out()").
std::string token_literal(const ScriptGraphTraversalSource& traversal);

// An owned graph behind a new shared handle of its own.
std::shared_ptr<graph::AnyGraph> make_shared_graph(graph::TraversalGraph graph);

}  // namespace marrowvine::script::source
