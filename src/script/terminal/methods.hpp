// The terminal methods of the script traversal value and their common run
// path. A terminal never changes the value it is called on: every call lowers
// and runs the recorded traversal afresh.
#pragma once

#include <expected>
#include <vector>

#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/terminal/run_plan.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::traversal {
class KeptPlan;
}

namespace marrowvine::script::terminal {

class PreparedRun;
using source::GraphOrigin;
using source::ScriptGraphTraversalSource;

template <class T>
using ScriptResult = std::expected<T, lang::ScriptEvalError>;

// Whether a run of the value may change the graph: false without lowering
// under a read-only access context for a value that is not private.
bool decide_mutates(const ScriptGraphTraversalSource& traversal);

// The common run path: picks the graph (the value's own, a fresh empty one for
// a mutating value without a graph, else the process-wide empty graph) and
// runs the plan there.
OutputKind run(const ScriptGraphTraversalSource& traversal, Terminal terminal);

// A plan kept for the next run() on this thread, lent for the call of one terminal by a
// caller that stands in for the calls building its traversal (register/read_chains.cpp). The
// first run() takes it: it keeps its plan there, or, `planned` (a plan kept and a read-only
// run), takes the kept lowered steps in place of lowering the traversal, whose start ids
// the kept plan's stand for. A scope left untaken is withdrawn at its end.
class KeptPlanScope {
public:
    KeptPlanScope(traversal::KeptPlan& plan, bool planned);
    KeptPlanScope(const KeptPlanScope&) = delete;
    KeptPlanScope& operator=(const KeptPlanScope&) = delete;
    ~KeptPlanScope();
};

// The error every terminal gives when a run answers with another output kind.
BoxedTraverserError unexpected_output();

// The result items of one run, or the run's error.
// `wanted`: how many results the caller reads; a run may then leave out results after them.
std::expected<std::vector<ListItem>, BoxedTraverserError> collect_items(const ScriptGraphTraversalSource& traversal,
                                                                       std::uint64_t wanted = UINT64_MAX);

// One result item as a script value; a graph item becomes a traversal value over it.
lang::ScriptValue list_item_to_dynamic(ListItem item, const GraphOrigin& origin);

// The results of one run as script values, in result order, or the run's error. With
// `plain_nesting`, also how deep the values nest when all are plain (ScriptItems::plain_nesting).
ScriptResult<std::vector<lang::ScriptValue>> collect_values(const ScriptGraphTraversalSource& traversal,
                                                            std::uint64_t wanted,
                                                            std::optional<std::uint8_t>* plain_nesting = nullptr);

// The array of all results, in result order.
ScriptResult<lang::ScriptValue> to_list(const ScriptGraphTraversalSource& traversal);
// The first result, unit when there is none. The whole traversal runs.
ScriptResult<lang::ScriptValue> next(const ScriptGraphTraversalSource& traversal);
// to_list() and next() of the traversal a kept plan (its start id set) stands for, run by a
// call site's prepared run (run.hpp): what the terminals give for a run of that plan.
ScriptResult<lang::ScriptValue> to_list_prepared(PreparedRun& prepared, traversal::KeptPlan& kept,
                                                 const ScriptGraphTraversalSource& traversal);
ScriptResult<lang::ScriptValue> next_prepared(PreparedRun& prepared, traversal::KeptPlan& kept,
                                              const ScriptGraphTraversalSource& traversal);
// Runs for the side effects; the results are never materialised.
ScriptResult<void> iterate(const ScriptGraphTraversalSource& traversal);
// iterate() without its single-insert path: the general run alone.
ScriptResult<void> iterate_general(const ScriptGraphTraversalSource& traversal);
// A traversal value over a new graph built from the yielded edges.
ScriptResult<ScriptGraphTraversalSource> to_graph(const ScriptGraphTraversalSource& traversal);

}  // namespace marrowvine::script::terminal
