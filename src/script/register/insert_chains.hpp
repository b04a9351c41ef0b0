// A chain runner for inserts written one chain per row:
// `g.add_e(label).from(a).to(b)[.property(k, v)..].iterate()` and
// `g.add_v([label])[.property(k, v)..].iterate()`, property(T.id, id) among them,
// with texts and plain values, on the graph source itself; and the writes
// `g.v(id).property(k, v)[.property(k, v)..].iterate()` of one vertex named by a
// text, whose every value is a plain value too; and the links
// `g.v(id).as(a).add_v(..)[.property(..)..].add_e(label).to(a)[.property(..)..].iterate()`
// (or from(a)): a new vertex and an edge between it and that one. A chain is known by
// the steps its natives record, read by the insert lane's recogniser; each row
// then goes to the store as iterate() would make it, without building the
// traversal value. A row the store path cannot take gets the traversal built
// and the general run, so results and errors stay those of the calls one by one.
//
// In a run that is one unit (atomic or dry), rows may wait in a short queue and
// go in together, their lookups overlapping: the evaluator settles the queue
// before anything that could see it, and a failure anywhere undoes the unit,
// so only which error comes first matters, and a pending row's error does.
//
// The runner is given to a script run only when the run's settings allow shortcuts.
#pragma once

#include <memory>

#include "lang/engine.hpp"

namespace marrowvine::script::register_ {

std::unique_ptr<lang::ChainRunner> insert_chains(bool deferrable);

// The chains such a runner took, kept from one run of a script to a later run of that script
// (see lang::ChainSiteMemory): a chain is the parts its calls record and holds no value of a
// run, and each row is checked as it is staged, so the later run stages a site's first row
// where a run without it would call the natives, and then run them again to ask the runner.
// A row the store path cannot take still gets the general run. One run at a time.
class LastingInsertChains {
public:
    LastingInsertChains();
    ~LastingInsertChains();
    LastingInsertChains(const LastingInsertChains&) = delete;
    LastingInsertChains& operator=(const LastingInsertChains&) = delete;
    // A runner for one run, taking and keeping its chains here; made in a room kept here, it
    // must be gone before this.
    std::unique_ptr<lang::ChainRunner> lend(bool deferrable);

    struct Chains;

private:
    std::unique_ptr<Chains> chains_;
    std::shared_ptr<void> room_;  // the room of the runner lent, of a type of the source file
};

}  // namespace marrowvine::script::register_
