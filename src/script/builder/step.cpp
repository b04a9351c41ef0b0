/*
 * Destroys the steps built inside a StepArena and answers two lookups on recorded steps: the name
 * of a kind, and the graph that a side-effect source step carries.
 */
#include "script/builder/step.hpp"

#include <array>

namespace marrowvine::script::source {

namespace {
// Built from the same list as RecordedKind, so the enum value is the index of its name.
constexpr std::array<std::string_view, kRecordedKindCount> kKindNames = {
#define MV_RECORDED_KIND(name, script_name) #name,
#include "script/builder/recorded_kinds.inc"
#undef MV_RECORDED_KIND
};
}  // namespace

StepArena::~StepArena() {
    const std::uint32_t used = used_.load(std::memory_order_acquire);
    for (std::uint32_t at = 0; at < used;) {
        auto* header = std::launder(reinterpret_cast<Header*>(bytes_ + at));
        if (header->destroy) header->destroy(bytes_ + at + sizeof(Header));
        // Entries lie back to back, so the size leads to the next header, also past an entry whose
        // construction threw.
        at += header->size;
    }
}

std::string_view kind_name(RecordedKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<SideEffectGraph> side_effect_graph(const RecordedStep& step) {
    const auto* source = step.as<step::Source>();
    if (source == nullptr) return std::nullopt;
    const auto* graph = std::get_if<SourceStep::WithSideEffectGraph>(&source->source.form);
    if (graph == nullptr) return std::nullopt;
    return SideEffectGraph{graph->graph, graph->private_graph};
}

}  // namespace marrowvine::script::source
