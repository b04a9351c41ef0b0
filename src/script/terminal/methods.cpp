/*
 * Runs traversals for the script terminals and converts what comes back into script values. run()
 * lowers the steps, decides whether they mutate, picks the graph and returns an OutputKind, from
 * which callers take the alternative they asked for. Value results then pass through fixed stages:
 * graphs become traversal values, kept rows are filled in, and a list or the first value is built.
 * The prepared variants get their items from a PreparedRun instead but share these stages. A plan
 * lent by KeptPlanScope reaches run() through a thread-local slot.
 */
#include "script/terminal/methods.hpp"

#include <utility>

#include "base/internal_fault.hpp"
#include "graph/shared/graph.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/text.hpp"
#include "script/terminal/run.hpp"
#include "script/terminal/single_insert.hpp"
#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::script::terminal {

namespace {

// Gives null when the run answered with another kind; callers turn that into unexpected_output().
template <class Variant>
Variant* output_as(OutputKind& out) {
    return std::get_if<Variant>(&out.output);
}

}  // namespace

// Lowers the traversal just to look at its steps. run() applies the same rule to the steps it has
// already lowered, so a change to one belongs in the other too.
bool decide_mutates(const ScriptGraphTraversalSource& traversal) {
    if (traversal.access && traversal.access->saved_query && !traversal.private_graph) return false;
    traversal::AnonymousTraversal level = traversal.lower(true);
    return plan_mutates(level.steps);
}

namespace {

// The plan is borrowed, not owned. planned means it is already filled, so run() uses it in place
// of lowering.
struct KeptPlanOffer {
    traversal::KeptPlan* plan = nullptr;
    bool planned = false;
};
thread_local KeptPlanOffer t_kept_plan;

// Taking empties the slot, so one offer serves one run; another run started within it finds
// nothing.
KeptPlanOffer take_kept_plan() { return std::exchange(t_kept_plan, KeptPlanOffer{}); }

}  // namespace

// Keeps only the plan's address, so the plan must outlive the scope.
KeptPlanScope::KeptPlanScope(traversal::KeptPlan& plan, bool planned) { t_kept_plan = {&plan, planned}; }
// Clears an offer that no run took, so the pointer cannot reach a later run. It does not bring
// back an outer scope's offer.
KeptPlanScope::~KeptPlanScope() { t_kept_plan = {}; }

OutputKind run(const ScriptGraphTraversalSource& traversal, Terminal terminal) {
    // Taken before anything else, so the offer is used up even if lowering throws.
    const KeptPlanOffer kept = take_kept_plan();
    if (kept.planned) {
        // Its traversal stands for another, whose start ids the plan has: it must not be lowered.
        if (!traversal.graph) throw InternalFault("a kept plan lent for a traversal without a graph");
        // The empty traversal is a placeholder: the steps come from the plan, and the run counts
        // as non-mutating.
        return run_lowered_on(*traversal.graph, traversal, false, std::move(terminal), traversal::AnonymousTraversal{},
                              kept.plan);
    }
    // Lowered once: the same steps decide the lock and then run.
    traversal::AnonymousTraversal level = traversal.lower(true);
    // A saved query on a graph that is not private counts as non-mutating without a look at its
    // steps. This must be settled before level is moved into the run below.
    const bool mutates =
        (traversal.access && traversal.access->saved_query && !traversal.private_graph) ? false
                                                                                         : plan_mutates(level.steps);
    if (traversal.graph) {
        // The lent plan is passed on only for a non-mutating run; a mutating one gets null.
        return run_lowered_on(*traversal.graph, traversal, mutates, std::move(terminal), std::move(level),
                              mutates ? nullptr : kept.plan);
    }
    if (mutates) {
        // A graph of the run's own: its changes are gone with it.
        auto fresh = graph::shared::Graph::new_(graph::TraversalGraph());
        return run_lowered_on(*fresh, traversal, true, std::move(terminal), std::move(level));
    }
    // Without a graph and without mutation, the run reads a scratch graph, and no kept plan is
    // passed.
    auto empty = scratch_graph::scratch_graph();
    return run_lowered_on(*empty, traversal, false, std::move(terminal), std::move(level));
}

// The shared answer for a run whose output is not the alternative its terminal asked for.
BoxedTraverserError unexpected_output() {
    return std::make_unique<error::TraverserError>(
        error::TraverserError::NotImplemented{"a script terminal answered with another kind of result"});
}

// The run's own error, if it has one, travels inside the moved result; only a wrong kind is
// reported here.
std::expected<std::vector<ListItem>, BoxedTraverserError> collect_items(const ScriptGraphTraversalSource& traversal,
                                                                       std::uint64_t wanted) {
    OutputKind out = run(traversal, Terminal{TerminalKind::Items{wanted}});
    if (auto* items = output_as<OutputKind::Items>(out)) return std::move(items->result);
    return std::unexpected(unexpected_output());
}

// The item is taken by value so that its graph or element can be moved into the script value. A
// graph becomes a traversal value that carries the given origin.
lang::ScriptValue list_item_to_dynamic(ListItem item, const GraphOrigin& origin) {
    if (auto* g = std::get_if<std::shared_ptr<graph::shared::AnyGraph>>(&item.item)) {
        return source::to_script_value(origin.source(std::move(*g)));
    }
    return dynamic::element_property_to_dynamic(std::move(std::get<value::ElementProperty>(item.item)));
}

namespace {

// Graph results made traversal values, in place.
void place_graphs(const ScriptGraphTraversalSource& traversal, ScriptItems& items) {
    // Leaving early keeps plain_nesting, which is dropped only when traversal values are about to
    // enter the list.
    if (items.graphs.empty()) return;
    items.plain_nesting.reset();
    const GraphOrigin origin = traversal.graph_origin();
    // Each pair names a position in values and the graph that belongs there. The graph is moved
    // out, so this is done once per result.
    for (auto& [at, graph] : items.graphs) items.values[at] = source::to_script_value(origin.source(std::move(graph)));
}

// The values of the items, maps kept as rows made script maps.
std::vector<lang::ScriptValue>& values_in(ScriptItems& items) {
    // Values must be read through here, because rows still kept apart are written into the list
    // first. The reference lives only as long as items.
    if (items.rows) items.rows->fill(items.values);
    return items.values;
}

// A Values run's results as ScriptItems, graph results made traversal values.
ScriptResult<ScriptItems> script_items_of(const ScriptGraphTraversalSource& traversal,
                                          std::expected<ScriptItems, BoxedTraverserError>& result) {
    // Takes the result by reference and moves from it on success, so the caller must not use its
    // items afterwards.
    if (!result) return std::unexpected(dynamic::script_error(result.error()));
    place_graphs(traversal, *result);
    return std::move(*result);
}

ScriptResult<ScriptItems> script_items_of(const ScriptGraphTraversalSource& traversal, OutputKind out) {
    auto* values = output_as<OutputKind::Values>(out);
    if (!values) return std::unexpected(dynamic::script_error(unexpected_output()));
    return script_items_of(traversal, values->result);
}

// The run's results as ScriptItems, graph results made traversal values.
ScriptResult<ScriptItems> collect_script_items(const ScriptGraphTraversalSource& traversal, std::uint64_t wanted) {
    return script_items_of(traversal, run(traversal, Terminal{TerminalKind::Values{wanted}}));
}

// Reads plain_nesting after the graphs were placed, so a reset made there is what the caller sees.
// On an error the caller's variable is left untouched.
ScriptResult<std::vector<lang::ScriptValue>> values_of(ScriptResult<ScriptItems> items,
                                                      std::optional<std::uint8_t>* plain_nesting) {
    if (!items) return std::unexpected(std::move(items.error()));
    if (plain_nesting) *plain_nesting = items->plain_nesting;
    return std::move(values_in(*items));
}

ScriptResult<lang::ScriptValue> list_of(ScriptResult<ScriptItems> items) {
    if (!items) return std::unexpected(std::move(items.error()));
    return list_of_items(std::move(*items));
}

// The first of the values, () for none; their list goes back to the thread's spare.
lang::ScriptValue first_value(std::vector<lang::ScriptValue>& values) {
    if (values.empty()) return lang::ScriptValue::unit();
    // The first value is moved out before the list is given back; after that the list no longer
    // belongs to this call.
    lang::ScriptValue first = std::move(values.front());
    give_back_one_value_list(std::move(values));
    return first;
}

ScriptResult<lang::ScriptValue> first_of(ScriptResult<std::vector<lang::ScriptValue>> values) {
    if (!values) return std::unexpected(std::move(values.error()));
    return first_value(*values);
}

}  // namespace

// Pass null for plain_nesting when the nesting is not needed.
ScriptResult<std::vector<lang::ScriptValue>> collect_values(const ScriptGraphTraversalSource& traversal,
                                                            std::uint64_t wanted,
                                                            std::optional<std::uint8_t>* plain_nesting) {
    return values_of(collect_script_items(traversal, wanted), plain_nesting);
}

ScriptResult<lang::ScriptValue> to_list(const ScriptGraphTraversalSource& traversal) {
    // The largest count stands for no limit on the wanted results.
    return list_of(collect_script_items(traversal, UINT64_MAX));
}

ScriptResult<lang::ScriptValue> next(const ScriptGraphTraversalSource& traversal) {
    // Asks for a single value; an empty result gives (), not an error.
    return first_of(collect_values(traversal, 1));
}

// Like to_list(), but the items come from the prepared run and the kept plan, without going
// through run().
ScriptResult<lang::ScriptValue> to_list_prepared(PreparedRun& prepared, traversal::KeptPlan& kept,
                                                 const ScriptGraphTraversalSource& traversal) {
    auto items = prepared.run(traversal, kept, UINT64_MAX);
    return list_of(script_items_of(traversal, items));
}

ScriptResult<lang::ScriptValue> next_prepared(PreparedRun& prepared, traversal::KeptPlan& kept,
                                              const ScriptGraphTraversalSource& traversal) {
    // As next(): the run's items read where the run left them (a script loop's runs answer here).
    auto items = prepared.run(traversal, kept, 1);
    if (!items) return std::unexpected(dynamic::script_error(items.error()));
    // Same order as the other path: graphs first, then rows, then the first value.
    place_graphs(traversal, *items);
    return first_value(values_in(*items));
}

namespace {

// Drops the success value; a wrong kind and a failed run both become script errors.
ScriptResult<void> iterated(OutputKind out) {
    auto* iterated = output_as<OutputKind::Iterated>(out);
    if (!iterated) return std::unexpected(dynamic::script_error(unexpected_output()));
    if (!iterated->result) return std::unexpected(dynamic::script_error(iterated->result.error()));
    return {};
}

}  // namespace

ScriptResult<void> iterate(const ScriptGraphTraversalSource& traversal) {
    // An empty optional means the single-insert path did not take the traversal, and the general
    // run does the work. Otherwise its output is final and run() is not called.
    std::optional<OutputKind> inserted = iterate_single_insert(traversal);
    return iterated(inserted ? std::move(*inserted) : run(traversal, Terminal{TerminalKind::Iterate{}}));
}

// Always takes the general run, without trying the single-insert path.
ScriptResult<void> iterate_general(const ScriptGraphTraversalSource& traversal) {
    return iterated(run(traversal, Terminal{TerminalKind::Iterate{}}));
}

ScriptResult<ScriptGraphTraversalSource> to_graph(const ScriptGraphTraversalSource& traversal) {
    OutputKind out = run(traversal, Terminal{TerminalKind::ToGraph{}});
    auto* built = output_as<OutputKind::Graph>(out);
    // A wrong kind is folded into the same expected as the run's own error, so one check below
    // handles both.
    std::expected<std::shared_ptr<graph::shared::Graph>, BoxedTraverserError> result =
        built ? std::move(built->result) : std::unexpected(unexpected_output());
    const GraphOrigin origin = traversal.graph_origin();
    if (!result) return std::unexpected(dynamic::script_error(result.error()));
    // The built graph is widened to AnyGraph and wrapped as a new source with the origin of the
    // traversal that built it.
    return origin.source(std::shared_ptr<graph::shared::AnyGraph>(std::move(*result)));
}

}  // namespace marrowvine::script::terminal

namespace marrowvine::script::source {

// Materialises a traversal value left in a script's result.
std::expected<lang::ScriptValue, lang::ScriptEvalError> to_list(const ScriptGraphTraversalSource& traversal) {
    // The qualifier matters: a bare to_list here would name this function and call itself.
    return terminal::to_list(traversal);
}

}  // namespace marrowvine::script::source
