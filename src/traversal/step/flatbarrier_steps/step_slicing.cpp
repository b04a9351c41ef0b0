/*
 * Cuts one window out of a batch for each of four steps, and appends those steps to an anonymous
 * traversal. Every process turns its bounds into a start and a length in bulk units for
 * bulk::slice_units when ctx.bulked is set, or into a half-open index range for keep_indexes when
 * it is not. The builders store bounds unchecked, so a bad range fails only once it runs.
 */
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "traversal/bulk.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal {
namespace step_slicing {
namespace {

// The traversers at indexes [from, to) of the batch, to clamped to its end.
std::vector<Traverser> keep_indexes(std::vector<Traverser> batch, std::uint64_t from, std::uint64_t to) {
    // Clamping lets callers pass UINT64_MAX for "no end" and keeps the iterators inside the batch.
    // With 5 traversers, [2, 9) becomes [2, 5); a start at or past the end gives an empty result.
    const std::uint64_t size = batch.size();
    to = std::min(to, size);
    if (from >= to) return {};
    // A window at the front is trimmed in place, without a second vector.
    if (from == 0) {
        batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(to), batch.end());
        return batch;
    }
    std::vector<Traverser> out;
    out.reserve(to - from);
    std::move(batch.begin() + static_cast<std::ptrdiff_t>(from), batch.begin() + static_cast<std::ptrdiff_t>(to),
              std::back_inserter(out));
    return out;
}

BoxedError invalid_range(std::int64_t low, std::int64_t high, std::string_view reason) {
    return boxed(TraverserError::InvalidRange{low, high, std::string(reason)});
}

}  // namespace

void StepLimit::fmt(std::string& out) const {
    out += fmt::format("limit({})", limit_);
    if (display_) out += " [display]";
}

TResult<std::vector<Traverser>> StepLimit::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (ctx.bulked) return bulk::slice_units(std::move(batch), 0, limit_);
    return keep_indexes(std::move(batch), 0, limit_);
}

void StepRange::fmt(std::string& out) const { out += fmt::format("range({}, {})", low_, high_); }

TResult<std::vector<Traverser>> StepRange::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    // The sign checks must come before the casts to unsigned, where a negative bound would turn
    // into a huge one.
    if (low_ < 0) return fail(invalid_range(low_, high_, "low must be zero or a positive integer"));
    if (high_ < -1) {
        return fail(invalid_range(low_, high_, "high must be -1 (unbounded) or zero or a positive integer"));
    }
    // -1 is exempt here because it is below every valid low. Equal bounds pass and select nothing.
    if (high_ != -1 && high_ < low_) return fail(invalid_range(low_, high_, "high must be at least low"));
    const auto low = static_cast<std::uint64_t>(low_);
    if (ctx.bulked) {
        // slice_units takes a length, keep_indexes an end: range(2, 5) asks for 3 units from unit
        // 2, or for indexes 2 to 4.
        const std::uint64_t take = high_ == -1 ? UINT64_MAX : static_cast<std::uint64_t>(high_) - low;
        return bulk::slice_units(std::move(batch), low, take);
    }
    return keep_indexes(std::move(batch), low, high_ == -1 ? UINT64_MAX : static_cast<std::uint64_t>(high_));
}

void StepSkip::fmt(std::string& out) const { out += fmt::format("skip({})", count_); }

TResult<std::vector<Traverser>> StepSkip::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (ctx.bulked) return bulk::slice_units(std::move(batch), count_, UINT64_MAX);
    return keep_indexes(std::move(batch), count_, UINT64_MAX);
}

void StepTail::fmt(std::string& out) const { out += fmt::format("tail({})", count_); }

TResult<std::vector<Traverser>> StepTail::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (ctx.bulked) {
        std::uint64_t total = 0;
        for (const auto& t : batch) {
            if (__builtin_add_overflow(total, t.bulk, &total)) {
                total = UINT64_MAX;
                break;
            }
        }
        // Bulks 3 and 4 with tail(5) give total 7 and start 2. A stream shorter than count_ starts
        // at 0 and is kept whole.
        const std::uint64_t start = total >= count_ ? total - count_ : 0;
        return bulk::slice_units(std::move(batch), start, count_);
    }
    const std::uint64_t size = batch.size();
    // Returning here also keeps size - count_ from wrapping below zero.
    if (count_ >= size) return batch;
    return keep_indexes(std::move(batch), size - count_, size);
}

}  // namespace step_slicing

// Callable on an rvalue only: the step is pushed onto this traversal, which is then moved out as
// the result, so calls chain without copying it.
AnonymousTraversal AnonymousTraversal::limit(std::uint64_t n) && {
    push_step(GraphStep::make<step_slicing::StepLimit>("limit", n));
    return std::move(*this);
}

AnonymousTraversal AnonymousTraversal::range(std::int64_t low, std::int64_t high) && {
    push_step(GraphStep::make<step_slicing::StepRange>("range", low, high));
    return std::move(*this);
}

AnonymousTraversal AnonymousTraversal::skip(std::uint64_t n) && {
    push_step(GraphStep::make<step_slicing::StepSkip>("skip", n));
    return std::move(*this);
}

AnonymousTraversal AnonymousTraversal::tail(std::uint64_t n) && {
    push_step(GraphStep::make<step_slicing::StepTail>("tail", n));
    return std::move(*this);
}

}  // namespace marrowvine::traversal
