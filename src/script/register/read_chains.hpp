// A chain runner for a read run from start ids, or from every vertex, written at one call
// site: `g.[with(..)..].v(id).<steps>..<terminal>()` (or `v()`) with next() or to_list() last,
// run again and again with another id (a loop over ids), or again as it is. v()'s one argument
// may be an id text, another value that names one (a vertex), or a list of them: its kind
// stays the site's (the same native converts it), its ids are each run's own. The first run of a site is the
// calls one by one; the runner then builds the chain itself once, by the same
// natives on the same source and arguments, and its run keeps the plan it
// made (traversal/kept_plan.hpp). Later runs of the site whose arguments after
// v() are those again run that plan with the new ids: no step is recorded,
// lowered or planned again. Arguments other than before (v()'s aside) leave the site's run
// to the calls one by one, and so does another source: one of the same graph, access context
// and flags, without options, is the same source (the one a saved query's body gets at each
// call, its caller's context being the same object each time).
//
// The runner is given to a script run only when the run's settings allow shortcuts.
#pragma once

#include <memory>

#include "lang/engine.hpp"

namespace marrowvine::graph {
namespace shared {
class AnyGraph;
}
using shared::AnyGraph;
}  // namespace marrowvine::graph

namespace marrowvine::script::register_ {

std::unique_ptr<lang::ChainRunner> read_chains();

// The same runner's chains kept from one run of a script to a later run of that script on
// the same graph, with the same access context (see lang::ChainSiteMemory): the later run's
// sites start from the plans the earlier one kept. Between two runs it holds no source and
// no graph: only the chains, their arguments and plans, and the traversal each plan was kept
// for with its graph taken out. The first run of a site in each run of the script takes its
// source, which must be one with the last (the same graph and access context, the same flags,
// no options), gives that traversal the graph back and runs the kept plan, as a later run of
// the site within one run of the script does. One run at a time.
class LastingReadChains {
public:
    LastingReadChains();
    ~LastingReadChains();
    LastingReadChains(const LastingReadChains&) = delete;
    LastingReadChains& operator=(const LastingReadChains&) = delete;
    // A runner of these chains for one run on `graph`; it takes chains of that graph alone.
    std::unique_ptr<lang::ChainRunner> lend(const graph::AnyGraph& graph);
    // As either_chains(first, lend(graph)), but made in a room kept here, with no stand-in for
    // these chains: the runner must be gone before this; it owns `first`. One run at a time.
    std::unique_ptr<lang::ChainRunner> lend(const graph::AnyGraph& graph, std::unique_ptr<lang::ChainRunner> first);
    // After that run, the runner lent for it gone: lets go of the run's values.
    void park();

private:
    std::unique_ptr<lang::ChainRunner> chains_;
    std::shared_ptr<void> room_;  // the room of the runner lent, of a type of the source file
};

// Both runners in one: a chain goes to the first that takes it.
std::unique_ptr<lang::ChainRunner> either_chains(std::unique_ptr<lang::ChainRunner> first,
                                                 std::unique_ptr<lang::ChainRunner> second);

}  // namespace marrowvine::script::register_
