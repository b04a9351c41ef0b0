// The script traversal value: every traversal a script builds (g, __, _g and
// everything derived from them) is one ScriptGraphTraversalSource. Recorded
// steps are immutable once recorded, so copies of a value share them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/io_error.hpp"
#include "lang/engine.hpp"
#include "lang/error.hpp"
#include "script/access.hpp"
#include "traversal/option_map.hpp"
#include "traversal/optimizer/restrictions.hpp"

namespace marrowvine::graph {
namespace shared {
class AnyGraph;
}
using shared::AnyGraph;
class TraversalGraph;
}  // namespace marrowvine::graph

namespace marrowvine::traversal {
class AnonymousTraversal;
}

namespace marrowvine::script::source {

// One recorded step; defined by the traversal builder (script/builder).
struct Step;
using StepPtr = std::shared_ptr<const Step>;
enum class StepKind : std::uint8_t;

class ScriptGraphTraversalSource {
public:
    std::vector<StepPtr> steps;                       // oldest first
    traversal::OptionMap options;                     // source options set by with(..)
    std::shared_ptr<const ScriptAccess> access;       // never null
    std::shared_ptr<graph::AnyGraph> graph;           // none for anonymous traversals
    bool private_graph = false;                       // the graph belongs to the script
    bool anonymous = false;                           // __ or a one-step child traversal

    ScriptGraphTraversalSource();

    // The value with the access context replaced and the private flag set as given.
    ScriptGraphTraversalSource with_access(std::shared_ptr<const ScriptAccess> access, bool private_flag) &&;
    // The graphs a graph result may be bound back to.
    struct GraphOrigin graph_origin() const;
    // The pre-run permission state of this value.
    traversal::Restrictions restrictions() const;
    // The permission check of one graph-level operation.
    std::expected<void, lang::ScriptEvalError> require(std::string_view operation,
                                                       const traversal::StepAccess& request) const;
    // The graphs of `with_side_effect` source steps whose value came from a host graph.
    std::vector<std::shared_ptr<graph::AnyGraph>> host_side_effect_graphs() const;

    // The recorded steps as one engine traversal level (script/lower). `top_level`
    // is true for the main traversal of a terminal, false for a child or for
    // rendering the value as script text. Never fails; problems surface when
    // the level runs.
    traversal::AnonymousTraversal lower(bool top_level) const;
    // The recorded steps with infix and()/or() markers folded into and/or steps;
    // none when there is no marker (the recorded list is used as it is).
    std::optional<std::vector<StepPtr>> fold_connectives(bool top_level) const;
    // Folds the markers of one connective (`marker`: the infix and() or or()
    // kind) into one and/or step whose operands copy this value's context.
    std::vector<StepPtr> fold_connective(std::vector<StepPtr> steps, StepKind marker, bool top_level) const;
};

struct GraphOrigin {
    std::vector<std::shared_ptr<graph::AnyGraph>> graphs;
    std::shared_ptr<const ScriptAccess> access;

    // A traversal value over a graph result: private unless it is one of the origin's graphs.
    ScriptGraphTraversalSource source(std::shared_ptr<graph::AnyGraph> graph) const;
};

// The script type offered as `GraphSource`.
struct ScriptGraphSource {
    static ScriptGraphTraversalSource graph(std::shared_ptr<graph::AnyGraph> graph);
    static ScriptGraphTraversalSource empty();
    static ScriptGraphTraversalSource tinkerpop_modern();
    static ScriptGraphTraversalSource file_tree();
    static ScriptGraphTraversalSource empty_in(lang::ScriptCallContext& ctx);
    static ScriptGraphTraversalSource tinkerpop_modern_in(lang::ScriptCallContext& ctx);
    static ScriptGraphTraversalSource file_tree_in(lang::ScriptCallContext& ctx);
    static ScriptGraphTraversalSource private_graph_in(lang::ScriptCallContext& ctx, graph::TraversalGraph graph);
    static std::expected<ScriptGraphTraversalSource, lang::ScriptEvalError> file_with(
        std::shared_ptr<const ScriptAccess> access, std::string path);
};

// The graph a `with_side_effect` source step holds, with the private flag of the
// traversal value it came from.
struct SideEffectGraph {
    std::shared_ptr<graph::AnyGraph> graph;
    bool from_private = false;
};
// Defined by the traversal builder beside Step: the graph of a `with_side_effect`
// source step, none for every other step.
std::optional<SideEffectGraph> side_effect_graph(const Step& step);

// Defined by the terminals: runs the traversal on its graph and answers the
// array of its results.
std::expected<lang::ScriptValue, lang::ScriptEvalError> to_list(
    const ScriptGraphTraversalSource& traversal);

// Defined by the lowering: the anonymous traversal's script text ("__.out()").
std::string token_literal(const ScriptGraphTraversalSource& traversal);

// An owned graph behind a new shared handle of its own.
std::shared_ptr<graph::AnyGraph> make_shared_graph(graph::TraversalGraph graph);

// Defined by the graph-file loader: reads the graph from `fd`, the file the
// authorizer opened for the script's `path`, the reader chosen by the path's
// ending. It must read the descriptor, never open `path` again: that name may
// lead elsewhere by now. Weak until the readers exist.
[[gnu::weak]] std::expected<graph::TraversalGraph, error::IOError> graph_from_file(int fd, const std::string& path);

}  // namespace marrowvine::script::source
