// A chain runner for a read run from one start id written at one call site:
// `g.[with(..)..].v(id).<steps>..<terminal>()` with next() or to_list() last, run again and
// again with another id (a loop over ids). The first run of a site is the
// calls one by one; the runner then builds the chain itself once, by the same
// natives on the same source and arguments, and its run keeps the plan it
// made (traversal/kept_plan.hpp). Later runs of the site whose arguments after
// v() are those again run that plan with the new id: no step is recorded,
// lowered or planned again. Arguments other than before (v()'s aside) leave the site's run
// to the calls one by one, and so does another source: one of the same graph, access context
// and flags, without options, is the same source (the one a saved query's body gets at each
// call, its caller's context being the same object each time).
//
// The runner is given to a script run only when the run's settings allow shortcuts.
#pragma once

#include <memory>

#include "lang/engine.hpp"

namespace marrowvine::script::register_ {

std::unique_ptr<lang::ChainRunner> read_chains();

// Both runners in one: a chain goes to the first that takes it.
std::unique_ptr<lang::ChainRunner> either_chains(std::unique_ptr<lang::ChainRunner> first,
                                                 std::unique_ptr<lang::ChainRunner> second);

}  // namespace marrowvine::script::register_
