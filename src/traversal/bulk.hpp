// Bulk arithmetic, the limits on materialising bulks, expansion and slicing of
// bulked lists, and the merging of interchangeable traversers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "traversal/cancel.hpp"
#include "traversal/memory_budget.hpp"
#include "traversal/failure.hpp"
#include "value/operator/operator.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::traversal {

class TraverserContext;

struct ExpansionLimits {
    std::uint64_t max_expansion = 10000000;
    std::uint64_t max_materialized_bytes = 1073741824;
    std::optional<BudgetBaseline> memory;

    static ExpansionLimits unlimited() {
        return {UINT64_MAX, UINT64_MAX, std::nullopt};
    }
    BoxedError too_many(std::uint64_t requested, std::string_view step) const;
    // The test made before a value is appended n times (n >= 2).
    Status check_copies(const TraverserValue& value, std::uint64_t n, std::string_view step) const;
};

namespace bulk {

TResult<std::uint64_t> mul_bulk(std::uint64_t a, std::uint64_t b, std::string_view step);
BoxedError overflow(std::string_view step);
TResult<value::ElementProperty> count_property(std::uint64_t count, std::string_view step);
BoxedError materialized_bytes_error(std::uint64_t limit, std::uint64_t observed);

// Appends n copies (n >= 1): n - 1 clones, then the value itself.
Status push_copies(std::vector<TraverserValue>& list, TraverserValue value, std::uint64_t n,
                   std::optional<Deadline>& deadline);
Status push_copies(std::vector<value::ElementProperty>& list, value::ElementProperty value, std::uint64_t n,
                   std::optional<Deadline>& deadline);

// Every bulk made 1 by repeating traversers, all limits checked first.
TResult<std::vector<Traverser>> expand(std::vector<Traverser> list, const ExpansionLimits& limits,
                                       std::optional<Deadline>& deadline, std::string_view step);
// Whether expand() passes the checks it makes before it copies: `total` traversers whose
// values and traversers it estimates at `bytes` in all (for a caller that copies nothing).
bool expands_within(const ExpansionLimits& limits, std::uint64_t total, std::uint64_t bytes);
// Keeps the bulk units low <= u < low + count, cutting bulks at the edges.
std::vector<Traverser> slice_units(std::vector<Traverser> list, std::uint64_t low, std::uint64_t count);

inline constexpr std::size_t kLazyLook = 4096;
inline constexpr std::uint64_t kLazyMinMerged = 256;

struct MergeOutcome {
    std::vector<Traverser> traversers;
    bool keep_merging = true;
};
// An optional merge (the optimizer's lazy barrier in a loop's body) hands the
// list back unmerged where a bulk would overflow: the loop's merge reports it.
// A lazy merge also hands it back when the first kLazyLook traversers merged
// fewer than kLazyMinMerged times.
TResult<MergeOutcome> merge_dispatch(TraverserContext& ctx, std::vector<Traverser> list, std::string_view step,
                                     bool lazy, bool optional = false);
TResult<SackRef> combine_sacks(TraverserContext& ctx, value::Operator op, SackRef first, SackRef second);

// Whether a traverser takes part in merging at all.
bool mergeable(const TraverserValue& v);
// The system's merge-key hash; `sack` is the no-sack value when sacks are not
// part of the key.
std::uint64_t merge_key_hash(const TraverserValue& v, PathRef path, SackRef sack);
bool merge_key_eq(const Traverser& a, const Traverser& b, bool with_sack);

}  // namespace bulk
}  // namespace marrowvine::traversal
