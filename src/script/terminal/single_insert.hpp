// The insert lane: iterate() of a traversal that is one insert, and the rows of
// a loader's one chain per row, written through the graph's row inserter
// instead of a traversal run. The lane is taken only when the run's settings
// allow shortcuts and the general run could not act otherwise; whenever it
// declines, nothing has changed and the caller runs the general path, which
// reports every failure itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "graph/row_inserter.hpp"
#include "script/terminal/run_plan.hpp"
#include "script/traversal_value.hpp"
#include "traversal/cancel.hpp"

namespace marrowvine::script::terminal {

// What a recorded step is to the lane: a part of a lone insert, or none. The
// lane's one recogniser: iterate() reads a traversal's steps through it, and
// the chain runner the steps a chain's natives record.
// StartV is v(id) of one id, the start of a write row or a link (below); As an as() of one label.
enum class InsertPart : std::uint8_t { None, AddE, AddV, From, To, Property, Id, StartV, As };
InsertPart insert_part(const source::RecordedStep& step);
// Whether the recorded steps are exactly one insert the lane makes, one write row (v(id) of one
// id and one or more property(key, scalar) steps) or one link (see below).
bool is_single_insert(const source::ScriptGraphTraversalSource& traversal);

// iterate() of a traversal whose steps are exactly one insert: add_v(labels),
// or add_e(label) with one from() and one to() naming vertices, each with any
// property(key, scalar) and property(T.id, v) steps; or a write row, v(id) with
// property(key, scalar) steps; or a link, v(id).as(a) then such an add_v() and an
// add_e(label) with to(a) or from(a) alone, the new vertex its other end. Answers none, having changed nothing, whenever the
// general run could act otherwise (options, restrictions, traces, a cancelled
// run, a missing endpoint or vertex, a write the store refuses, shortcuts off ...).
std::optional<OutputKind> iterate_single_insert(const source::ScriptGraphTraversalSource& traversal);

// Whether a traversal with these source settings may take the lane: shortcuts
// are on and its options, access and traces are all at their plain defaults.
bool single_insert_source(const source::ScriptGraphTraversalSource& source);

// Rows, each as iterate_single_insert makes it from a lone
// add_e(label).from(from).to(to) or add_v([label]) chain with its property()
// values and its last property(T.id, id), on `source` (single_insert_source
// holds for it), in order under one lock. Answers how many went in; it stops at
// the first row the general run must make (nothing of that row changed), or
// after a row whose commit failed, whose error is then put in `failed`.
//
// The rows stop when `cancel` (the run's token, CancelToken::current() of the
// run's thread) is cancelled. With `nested` they go in only inside a unit open on
// the graph (graph::insert_edge_rows), which lets a thread other than the run's
// make them; `declined` is then set when there is none, nothing made.
struct RowsCall {
    const std::optional<traversal::CancelToken>& cancel;
    bool nested = false;
    bool* declined = nullptr;
};
std::size_t insert_edge_rows(const source::ScriptGraphTraversalSource& source, std::span<const graph::EdgeRow> rows,
                             BoxedTraverserError& failed, const RowsCall& call);
std::size_t insert_vertex_rows(const source::ScriptGraphTraversalSource& source,
                               std::span<const graph::VertexRow> rows, BoxedTraverserError& failed,
                               const RowsCall& call);
// Links, each a new vertex and its edge to or from a start, in the same way; a row whose
// start is not found is the general run's too.
std::size_t insert_link_rows(const source::ScriptGraphTraversalSource& source, std::span<const graph::LinkRow> rows,
                             BoxedTraverserError& failed, const RowsCall& call);
// Write rows, g.v(id).property(key, scalar).. each, in the same way; a row whose vertex is
// not found is the general run's too.
std::size_t write_vertex_rows(const source::ScriptGraphTraversalSource& source, std::span<const graph::WriteRow> rows,
                              BoxedTraverserError& failed, const RowsCall& call);

}  // namespace marrowvine::script::terminal
