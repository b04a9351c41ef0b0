// The scope a script starts with: the 31 DSL globals, then the named
// parameters, each as a variable and all together as the map `params`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <absl/container/flat_hash_map.h>

#include "lang/engine.hpp"
#include "script/eval_access.hpp"
#include "script/traversal_value.hpp"
#include "value/element_property.hpp"

namespace marrowvine::graph::shared {
class Graph;
}

namespace marrowvine::script::eval {

// One named parameter: a graph value, or a script value the caller made straight from its own
// text (a long text is then copied once rather than twice on its way into the scope).
using NamedParam = std::variant<value::ElementProperty, lang::ScriptValue>;
using NamedParams = absl::flat_hash_map<std::string, NamedParam>;

// The names a named parameter may not take.
inline constexpr std::string_view kReservedParams[] = {
    "g",           "__",    "_g",        "P",     "TextP",    "V",        "UUID",       "Set",         "Column",  "keys",
    "values",      "params", "Scope",    "Cardinality", "Direction", "Merge", "Operator", "Barrier", "WithOptions",
    "Pop",         "T",     "By",        "Order", "Pick",     "GType",    "CastPolicy", "ProfileType", "SchemaMode"};

// The empty graphs of one run's `__` and `_g`, taken from the few this thread keeps between
// its runs. When the lease ends, a graph that nothing else holds and whose lock nothing took
// is still exactly as it was built, and is kept for a later run; any other is let go.
class ScratchGraphs {
public:
    ScratchGraphs() = default;
    ~ScratchGraphs();
    ScratchGraphs(const ScratchGraphs&) = delete;
    ScratchGraphs& operator=(const ScratchGraphs&) = delete;
    std::shared_ptr<graph::shared::Graph> take();
    // What building `g` cost, when it is one this lease took; none otherwise.
    std::optional<std::size_t> bytes_of(const graph::shared::Graph* g) const;

private:
    std::shared_ptr<graph::shared::Graph> taken_[2];
    // What building each cost on this thread: the allocator may serve two like requests from
    // blocks of different sizes, so each graph is kept and taken again at its own cost.
    std::size_t taken_bytes_[2] = {};
};

// The scope of one run on this thread (or of a saved query it calls), laid out as
// scope_with_access lays it out. The thread keeps a few between its runs, one for each level of
// saved-query calls: their token entries stay (put back where a run rebound one), the sources
// are replaced, and the parameters go when the lease ends, with `g`'s value, so a kept scope
// holds no graph of the caller's. The two scratch sources stay with a kept scope while nothing
// else holds them or their graphs and nothing took their graphs' locks (each graph still exactly
// as it was built), and serve the next lease of the same access context as those it would make
// (a saved query called in a loop, a script run again); their graphs count as kept meanwhile,
// as ScratchGraphs counts those it keeps. A run that finds every kept one lent out, or a lease
// left by an exception, makes or drops one of its own.
class ScopeLease {
public:
    // `g` is taken whole and `access` copied only where a new scope or new scratch sources are
    // made: a saved query called in a loop moves its source once, into the scope. `bodies_only`:
    // the scope is only ever handed to call_fn, whose function bodies can rebind none of its
    // entries (each is a constant there) nor lend one to a call, so its entries stay as made.
    ScopeLease(source::ScriptGraphTraversalSource&& g, const std::shared_ptr<const ScriptAccess>& access,
               ScratchGraphs* scratch, bool bodies_only = false);
    // The parts of a saved query's `g`: a source of `graph` with `options`.
    struct BodySource {
        // Copied only into a new `g`: the one a kept scope holds mostly serves as it is.
        const std::shared_ptr<graph::AnyGraph>& graph;
        const traversal::OptionMap& options;
    };
    // The scope of a saved query's body (its entries stay as made, as above). Its `g` is kept
    // with it until the run ends (the lease of the run then lets it go), and serves the next call
    // of the run whose `g` would be made of the same parts.
    ScopeLease(BodySource g, const std::shared_ptr<const ScriptAccess>& access, ScratchGraphs* scratch);
    ~ScopeLease();
    ScopeLease(const ScopeLease&) = delete;
    ScopeLease& operator=(const ScopeLease&) = delete;
    lang::EngineScope& operator*() const { return *scope_; }
    // The run on the scope is over: only a lease told so is kept (one left by an exception is
    // in no state to serve another run).
    void finished() { finished_ = true; }

private:
    // Takes a kept scope or makes one; `make_g(slot)` sets the value of `g` in `slot`, which holds
    // the one a kept scope still holds, if any (unit otherwise).
    template <class MakeG>
    void take(MakeG&& make_g, const std::shared_ptr<const ScriptAccess>& access, ScratchGraphs* scratch);

    std::unique_ptr<lang::EngineScope> scope_;
    bool finished_ = false;
    bool bodies_only_;
    ScratchGraphs* scratch_;
    const ScriptAccess* access_;
    // The scratch sources' graphs' costs, when this lease took them from a kept scope.
    std::optional<std::array<std::size_t, 2>> reused_;
};

// `scratch`: where the scratch sources' graphs come from; none makes new ones.
lang::EngineScope scope_with_access(source::ScriptGraphTraversalSource g, std::shared_ptr<const ScriptAccess> access,
                                    ScratchGraphs* scratch = nullptr);
source::ScriptGraphTraversalSource scratch_source(const std::shared_ptr<const ScriptAccess>& access, bool anonymous,
                                                  ScratchGraphs* scratch = nullptr);
// `kept`, when given, holds the `params` map an earlier run of the same text left (maps copy on
// write: a run that changes its `params` changes a copy of its own). A map of the same names that
// nothing else holds gets this run's values in place; otherwise a new one is made and kept there.
std::expected<void, lang::ScriptEvalError> push_named_params(lang::EngineScope& scope, NamedParams params,
                                                             uint64_t bound, lang::ScriptValue* kept = nullptr);
// A run's end: the values of a kept `params` map go, as a run's parameters do; its names stay for
// the next run. A map something else still holds is let go instead.
void release_kept_params(lang::ScriptValue& kept);
std::expected<void, lang::ScriptEvalError> check_param_depth(const value::ElementProperty& value, uint64_t bound);
lang::ScriptEvalError param_error(std::string_view name, std::string message);

}  // namespace marrowvine::script::eval
