// Running one terminal over a locked graph: the runnable source built from a
// script traversal value, and the terminal's work wrapped in one undo unit
// when the graph is held exclusively.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "script/terminal/run_plan.hpp"
#include "script/traversal_value.hpp"
#include "traversal/source.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::script::terminal {

// Applies the source steps of the traversal's root recording (with_sack,
// with_side_effect, with_path) to the runnable source, in recorded order.
void apply_source_options(const source::ScriptGraphTraversalSource& traversal,
                          traversal::GraphTraversalSource& source);

// Runs the terminal over `source`, whose steps are already lowered. `unit_graph`
// is the write-locked graph when the source holds an exclusive reference (the
// whole run is then one undo unit), null for a shared reference; `graph` is the
// graph the run reads, for its commit sequence number.
OutputKind run_terminal(traversal::GraphTraversalSource source, const Terminal& terminal,
                        const graph::TraversalGraph& graph, graph::TraversalGraph* unit_graph);

// The schema values among the results, in result order, each rendered in the
// format, separated by a blank line; the other results are left out.
std::expected<std::string, BoxedTraverserError> render_schemas(const std::vector<traversal::Traverser>& results,
                                                              VisualizeFormat format);

// The output of the terminal's kind carrying only `error`.
OutputKind error_output(const Terminal& terminal, BoxedTraverserError error);

// run_plan_on with the traversal already lowered (a caller that has looked at
// the lowered steps first lowers only once); the level is consumed. With
// `kept`, the run keeps its plan there or takes the one kept (an empty level
// then stands for the kept one's lowered steps).
OutputKind run_lowered_on(graph::shared::AnyGraph& graph, const source::ScriptGraphTraversalSource& traversal,
                          bool mutates, Terminal terminal, traversal::AnonymousTraversal level,
                          traversal::KeptPlan* kept = nullptr);

// One call site's run kept between the runs of one run of a script (register/read_chains.cpp):
// the runnable source of the traversal a kept plan stands for, made once, and run again for each
// of the site's runs, the start id set anew in the plan, under a read lock taken for each run.
// A run of it is run_lowered_on() of the plan (read-only, planned) with the Values terminal,
// answering that terminal's result itself rather than an output holding it.
class PreparedRun {
public:
    PreparedRun();
    ~PreparedRun();
    PreparedRun(const PreparedRun&) = delete;
    PreparedRun& operator=(const PreparedRun&) = delete;

    std::expected<ScriptItems, BoxedTraverserError> run(const source::ScriptGraphTraversalSource& traversal,
                                                        traversal::KeptPlan& kept, std::uint64_t wanted);
    // Lets the source go, and what it holds (graphs among its seeds, the permission state): the
    // next run makes it anew. Called whenever the traversal or its access may be another.
    void forget();
    // Between two runs of the script: the source stays for the next run of the same traversal
    // on the same graph, unless it holds a permission state, which each run makes from its own
    // access. The rest of it is made of the traversal's own parts, which its holder keeps anyway.
    void park();

private:
    struct Kept;
    std::unique_ptr<Kept> kept_;
    const source::ScriptGraphTraversalSource* made_for_ = nullptr;
};

// True when a lowered step, or a step of any child traversal, changes the graph.
bool plan_mutates(const std::vector<traversal::GraphStep>& steps);

// This thread's spare list of one script value: a run answering a lone scalar makes its list in
// it, and next(), done reading that value, gives the list back, so that a script loop of such
// runs allocates no list for each. A taker that finds it gone (another holds it) gets a new one.
std::vector<lang::ScriptValue> take_one_value_list();
void give_back_one_value_list(std::vector<lang::ScriptValue>&& used);

}  // namespace marrowvine::script::terminal
