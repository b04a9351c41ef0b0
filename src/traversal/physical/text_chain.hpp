// A values() of one key read by text steps right after it (text_chain): to_upper(), to_lower(),
// the trims, substring(), concat() of texts alone, perhaps closed by a length(). Each element's
// stored text is read where it lies and taken through the steps in one pass, in scratch buffers
// the run keeps, one value made at the end. Where a plain dedup() whose output a count() reads
// follows, the distinct results are counted and no value is made at all; a text met before
// gives what it gave then, so it is not taken through the steps again.
//
// The run declines, and the steps run plainly from the values(), at a traverser that is no
// vertex (or edge with a map), a stored value that is no plain string (null, a number and a
// compressed text take the steps' own rules and errors), and any text the steps would refuse
// as too long: whatever the plain run would fail at, it fails at itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

// What a text chain at a values() takes: how many text steps after it, and whether a plain
// dedup() and the count() reading it come next (the dedup() is then the chain's last step).
struct TextChainSteps {
    std::uint8_t texts = 0;
    bool distinct = false;
};

// The chain that may start at list place `i`: a values() of one key other than "id" and
// "label", then text steps in global scope with no modulator, no path kept and no effect, a
// length() only as the last; none where no text step follows.
std::optional<TextChainSteps> text_chain_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                                            std::size_t i);

// What a chain run left: the batch of its last step's outputs, or where a count() follows that
// step, the fused count the count() takes (`fused`); and how many steps it ran.
struct TextChainRun {
    std::size_t covered = 0;
    bool fused = false;
    std::uint64_t count = 0;
};

// The chain the call's step starts, marked with `chain`, run over `batch`; none where it
// declines (the batch is then as it was).
std::optional<TextChainRun> run_text_chain(TraverserContext& ctx, const executor::StepCall& call,
                                           std::span<const PathRequirement> path_plan, TextChainSteps chain,
                                           std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical
