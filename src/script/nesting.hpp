// How deeply traversal values nest inside one another. A step method that takes
// child traversals builds a value one level deeper than its deepest child; a
// value nested deeper than the evaluation's value-depth bound is refused with
// that limit's error, so no later walk over the levels (rendering, lowering,
// running, comparing, dropping) recurses without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "lang/script_module.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::nesting {

// `call` with the nesting of the traversal it returns kept: the receiver (the
// first argument, when the result extends its steps) passes its nesting on,
// every other traversal argument, directly, inside a by() token, an array or a
// cell, adds one level. Past the bound the call fails with the
// "script.max_value_depth" limit error.
lang::NativeCallable bounded(lang::NativeCallable call);

// The same for a call given as a plain function and its state, for callables
// that keep the nesting themselves (the step methods) and so are registered
// without the wrapper above.
using RawCall = lang::NativeResult (*)(const void* state, lang::ScriptCallContext& ctx,
                                       std::span<lang::ScriptValue> args);
lang::NativeResult keep(lang::ScriptCallContext& ctx, std::span<lang::ScriptValue> args, RawCall call,
                        const void* state);

// keep() in two halves, for a caller that has looked the receiver up itself
// (`receiver`: args[0] as a traversal value, directly or in a readable cell):
// built before the call, then given what the call returned.
class Kept {
public:
    Kept(std::span<const lang::ScriptValue> args, const source::ScriptGraphTraversalSource* receiver)
        : receiver_(receiver), receiver_nesting_(receiver ? receiver->nesting : 0), any_(receiver != nullptr) {
        // What the arguments hold is read before the call, which may consume them.
        for (std::size_t i = receiver ? 1 : 0; i < args.size(); ++i)
            if (!never_holds_traversal(args[i])) take_child(args[i]);
        // The receiver is told apart from a child by the steps it shares with the result.
        if (receiver && !receiver->steps.empty()) {
            receiver_count_ = receiver->steps.size();
            receiver_last_ = receiver->steps.back();
        }
    }
    // The result with its nesting kept, or the value-depth limit error in its place.
    void finish(lang::ScriptCallContext& ctx, lang::NativeResult& out) const {
        if (!any_ || !out || out->is_shared()) return;
        auto* result = out->try_cast_mut<source::ScriptGraphTraversalSource>();
        if (!result) return;
        std::uint64_t nesting = children_;
        if (receiver_) {
            const bool extends = receiver_count_ == 0 || (result->steps.size() >= receiver_count_ &&
                                                          result->steps[receiver_count_ - 1] == receiver_last_);
            const std::uint64_t level = extends ? receiver_nesting_ : receiver_nesting_ + 1;
            if (level > nesting) nesting = level;
        }
        // A value nesting nothing is within any bound.
        if (nesting > 0 && !within_bound(ctx, nesting, out)) return;
        if (result->nesting != nesting) result->nesting = static_cast<std::uint32_t>(nesting);
    }

private:
    // Values of these kinds bring no level, so most arguments are passed over at a glance.
    static bool never_holds_traversal(const lang::ScriptValue& value) {
        switch (value.kind()) {
            case lang::ValueKind::Custom:
            case lang::ValueKind::Cell:
            case lang::ValueKind::Array:
            case lang::ValueKind::Map: return false;
            default: return true;
        }
    }
    void take_child(const lang::ScriptValue& arg);
    // False, with the limit error put in `out`, past the evaluation's value-depth bound.
    static bool within_bound(lang::ScriptCallContext& ctx, std::uint64_t nesting, lang::NativeResult& out);

    const source::ScriptGraphTraversalSource* receiver_;
    std::uint64_t receiver_nesting_ = 0;
    std::uint64_t children_ = 0;
    bool any_ = false;
    std::size_t receiver_count_ = 0;
    source::StepPtr receiver_last_;
};

}  // namespace marrowvine::script::nesting
