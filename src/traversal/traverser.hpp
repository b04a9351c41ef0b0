// The unit that flows between steps: a value, how many equal traversers it
// stands for, and indexes of its path and sack in the run's arenas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "traversal/failure.hpp"
#include "value/path_arena.hpp"
#include "value/sack.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::traversal {

using value::PathRef;
using value::SackRef;
using value::TraverserValue;
using value::GraphReader;

struct Traverser {
    TraverserValue value;
    PathRef path = PathRef::none();
    std::uint64_t bulk = 1;
    SackRef sack = SackRef::none();

    Traverser() = default;
    Traverser(TraverserValue v, PathRef p, std::uint64_t b, SackRef s)
        : value(std::move(v)), path(p), bulk(b), sack(s) {}
    // A new traverser: bulk 1, no path, the given sack.
    static Traverser fresh(TraverserValue v, SackRef sack) {
        return Traverser(std::move(v), PathRef::none(), 1, sack);
    }
    // The same position with another value (bulk, path and sack inherited).
    Traverser with_value(TraverserValue v) const { return Traverser(std::move(v), path, bulk, sack); }

    // Text of the value: borrowed where stored plainly, owned where decompressed;
    // none for an accepted kind without text; a cast error for other kinds.
    TResult<std::optional<TraverserValue::Text>> as_string_ref(const GraphReader& graph) const;
    TResult<std::optional<std::string>> as_string(const GraphReader& graph) const;
    std::string observed_type_name(const GraphReader& graph) const;
    // "Traverser { value: .., path: PathRef(..), bulk: .., sack: SackRef(..) }".
    std::string debug() const;
};

// The schema type name of a property value ("int64", "array<string>", ...).
std::string value_type_name(const value::ElementProperty& v);

// This thread's spare list of one traverser: a fused count's result is made in it, and a
// caller done reading a lone result gives it back, so that a script loop of counted runs
// allocates no list for each. A taker that finds it gone (another holds it) gets a new one.
std::vector<Traverser> take_one_traverser_list();
void give_back_one_traverser_list(std::vector<Traverser>&& used);

}  // namespace marrowvine::traversal
