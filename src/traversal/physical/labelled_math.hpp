// Labelled math: a math() over the positions of walks to vertices, each variable `_` (the last
// position) or a label an as() among the walks sets, each read through its by(key), then a
// folding barrier (sum(), mean(), min(), max()); or a math() of the keys of a project() of
// by(key)s right before it, each key read as its by() reads it, with no record made. Each walk's numbers are read from the keys'
// columns (or the vertices' maps) where the walk reaches them and the expression is run once per
// walk, its results handed to the barrier's fold in the plain run's order (the starts' order,
// each start's walks in the order its arrays give them): no traverser, path or value is made.
//
// It answers only where the plain steps would succeed: a variable whose value is no number, an
// expression that fails (a zero divisor), a side effect named like a label, a stale start or a
// limit the plain run would meet sends the run back to the steps. A walk where some variable's
// key holds nothing is one the math() drops, as its by() finds no value.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

struct LabelledMath {
    // The walks, counted from the head (the first as() or walk of the run).
    std::vector<std::uint32_t> walks;
    // The head is the vertex scan right before the first as() or walk: its vertices are the starts.
    bool scan = false;
    // For each distinct variable of the expression, by its index: the position it reads (0 the
    // start, k the end of the k-th walk) and the key its by() reads there.
    std::vector<std::uint32_t> places;
    std::vector<std::string> keys;
    std::vector<std::string> labels;  // the variables read as labels
    // The variables are keys of a project() of by(key)s right before the math(), with no walk:
    // a key holding nothing leaves the record without it, where the math() fails.
    bool projected = false;
    std::uint32_t math = 0;           // the math(), counted from the head
    std::uint32_t reduce = 0;         // the folding barrier after it
};

// A labelled math whose math() is at list place `m`: its head's place and plan; none where the
// steps before and after it are not of that shape (the path modes the plain run keeps are
// those of walks and labels only: no lazy barrier merges walks between them).
std::optional<std::pair<std::size_t, LabelledMath>> plan_labelled_math(std::span<const GraphStep> steps,
                                                                       std::size_t m);

// The same for a math() at `m` of keys of the project() before it (LabelledMath::projected).
std::optional<std::pair<std::size_t, LabelledMath>> plan_projected_math(std::span<const GraphStep> steps,
                                                                        std::size_t m);

// What a run of the plan over the batch at its head hands the barrier's fold.
struct LabelledMathRun {
    std::uint64_t walked = 0;  // every walk's output, summed over the walks
    std::uint64_t kept = 0;    // the math()'s outputs
};

// Runs the plan (`at` the steps from the head on) from the live vertices in the slots `starts`
// (one traverser of bulk 1 each, in the batch's order), folding each result into
// `fold`; `checked` is the plain run's check on one step's output of a length. None where the
// fold cannot answer (what it folded then stands for nothing).
std::optional<LabelledMathRun> run_labelled_math(TraverserContext& ctx, const graph::TraversalGraph& g,
                                                 const LabelledMath& plan, std::span<const GraphStep> at,
                                                 std::span<const std::uint32_t> starts, BarrierFold& fold,
                                                 const std::function<bool(std::uint64_t)>& checked);

}  // namespace marrowvine::traversal::physical
