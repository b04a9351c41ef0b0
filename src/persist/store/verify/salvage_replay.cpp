/*
 * Brings a graph from commit `base` forward through the readable WAL commits, tolerating
 * disagreement on the way. A commit that cannot be read ends the replay, but a mutation that does
 * not match the graph or does not apply is recorded and the next one follows. The graph's undo log
 * is in replaying mode meanwhile, and the graph id is settled at the end from the WAL's lineages.
 */
#include <set>

#include <fmt/format.h>

#include "graph/replay.hpp"
#include "persist/store/verify/salvage_state.hpp"

namespace marrowvine::persist::store::damage::salvage_replay {

using namespace salvage_state;

void replay_wal(Context& c, graph::TraversalGraph& g, std::uint64_t base, Salvage& out) {
    std::set<std::pair<bool, std::string>> diverged;
    std::optional<Uint128> in_effect;
    CommitReader reader(c);
    std::optional<std::uint64_t> applied;
    const bool was = g.undo_log().replaying;
    g.undo_log().replaying = true;
    for (const auto& e : c.wal.events) {
        if (!e.commit || e.number <= base) continue;
        if (applied && e.number <= *applied) continue;
        auto cs = reader.read(e);
        if (!cs) {
            c.notes.push_back(fmt::format("the WAL replay stopped: {}", cs.error()));
            break;
        }
        // The last listed lineage that starts at or before this commit wins: with A from 1 and B
        // from 40, commit 39 gives A and commit 40 gives B.
        for (const auto& [id, first] : c.wal.lineages)
            if (first <= e.number) in_effect = id;
        for (auto& m : cs->mutations) {
            const auto element = salvage_rebuild::element_of(m);
            std::vector<std::string> issues;
            // Must run before the apply, which changes the state being compared. A mismatch does
            // not keep the mutation from being applied.
            if (auto diff = graph::replay::before_mismatch(g, m, true)) issues.push_back(*diff);
            const auto* set_schema = m.as<graph::mutation::SetSchema>();
            const auto* set_def = m.as<graph::mutation::SetDefinition>();
            std::optional<graph::schema::GraphSchema> schema_after;
            std::optional<graph::definition::Definition> def_after;
            if (set_schema) schema_after = set_schema->after;
            if (set_def) def_after = set_def->after;
            if (auto r = graph::replay::apply_mutation(g, m); !r) {
                issues.push_back(r.error().message());
                if (schema_after) g.load_schema(std::move(*schema_after));
                if (set_def && def_after) {
                    // Kind, name and the old definition are taken before load_definition, because
                    // def_after is moved into it.
                    const bool compression = def_after->kind == graph::definition::DefinitionKind::Compression;
                    const std::string name = def_after->name;
                    std::optional<graph::definition::Definition> old;
                    for (const auto& d : g.catalog().all())
                        if (d.kind == def_after->kind && d.name == name) old = d;
                    g.load_definition(std::move(*def_after));
                    if (compression) g.compression_after_change(old, name);
                }
            }
            for (auto& issue : issues) {
                if (!element) {
                    c.notes.push_back(fmt::format(
                        "commit {}: a schema or catalog change did not apply as recorded and was stored anyway: {}",
                        e.number, issue));
                    continue;
                }
                // The flag keeps a vertex and an edge with equal ids apart. Only an element's
                // first issue is listed: one failing in commits 12 and 15 appears once, with 12.
                const std::pair<bool, std::string> key{element->kind == graph::ElementRefKind::Edge, element->id};
                if (diverged.insert(key).second) out.diverged.push_back(Diverged{*element, issue, e.number});
            }
        }
        g.raise_position(cs->commit_seq, cs->committed_at);
        g.raise_node_sequence(cs->node_sequence);
        g.raise_edge_sequence(cs->edge_sequence);
        applied = e.number;
    }
    // Reached after the break too, so the caller's flag is restored either way.
    g.undo_log().replaying = was;
    if (in_effect && *in_effect != g.graph_id()) g.set_graph_id(*in_effect);
}

}  // namespace marrowvine::persist::store::damage::salvage_replay
