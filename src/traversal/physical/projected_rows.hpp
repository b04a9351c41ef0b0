// Projected rows: a path(), select() or project() of by() projections ending a run's top
// level, whose results the caller makes rows of plain values (to_list() of a script). Each
// traverser's projections go straight to the caller's row list
// (direct_run::ValueReceiver::take_row), with no path value or record made and none converted
// afterwards. The traversers of a path()'s batch mostly share their leading positions (the
// walks from one start share its node), so a position whose node is the one the traverser
// before held there takes the projection made for it: the by()s read an element's key, label
// or id, which nothing changes while the step runs. Where the path() reads walks to vertices
// alone (lazy barriers between them, merging nothing under whole paths), the walks are taken
// too: from each start they are walked depth first, which meets the ends in the plain walks'
// order, each position projected where it is reached, and no traverser or path node is made.
//
// It declines, the plain step then running on the batch as it came, wherever the plain run
// could end otherwise: a by() that fails, a value no row holds as it is (the general
// conversion answers for it), two keys that are one, a traverser of bulk other than one, a
// caller reading only the leading results, an expired deadline. The by()s it takes are those
// that give plain values for most elements (a key, T.label, T.id; for project() also a child
// ending in count()), so that a decline, which runs the step twice, stays rare. A project()
// child that is one hop with no label list and then count() is read from the degrees the store
// keeps, where it keeps them (physical/degree_counted_bys.hpp).
#pragma once

#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::map_steps {
class StepPath;
}

namespace marrowvine::traversal::physical {

// The path() at `step` when it has by()s and no from()/to(), each by() reading a key, T.label or
// T.id of the position itself; null for any other step.
const map_steps::StepPath* row_path(const GraphStep& step);

// Whether projected rows may start at list place `i`: the level's last step, keeping no path,
// with no by() child that writes or draws from the generator; a path() with by() and no
// from()/to() whose by()s each read a key, T.label or T.id; a select() of two keys or more (the
// last objects labelled so) with such by()s; or a project() whose by()s each read such or run
// a child ending in count().
bool projected_rows_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

// The call's step over `batch`, its results handed to the run's value offer: true when every
// result went there (the run's own list is then empty); false when it declines, the batch and
// the offer's receiver left as they were.
bool run_projected_rows(TraverserContext& ctx, const executor::StepCall& call, const std::vector<Traverser>& batch);

// Where list place `j` is the first of walks to vertices (lazy barriers between them) ending at
// such a path() of by()s, whole paths kept all along: the path()'s place, else 0. The walks'
// outputs then go to the caller's rows with no traverser made (walked rows).
std::size_t walked_rows_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                           std::size_t j);
// The walks from the call's step and the path() ending them over `batch`, their rows handed to the
// run's value offer: true when every result went there; false when it declines, the batch and
// the offer's receiver left as they were.
bool run_walked_rows(TraverserContext& ctx, const executor::StepCall& call, std::span<const PathRequirement> path_plan,
                     const std::vector<Traverser>& batch);

// The runs that handed their results on so, in this process: for tests that it was taken.
std::uint64_t projected_rows_made();

}  // namespace marrowvine::traversal::physical
