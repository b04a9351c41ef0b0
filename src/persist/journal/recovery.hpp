// Recovery: a graph rebuilt from a starting point (a graph handed in, a packed
// snapshot stream, or nothing) and a list of journals replayed up to a target.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "persist/journal/journal_reader.hpp"

namespace marrowvine::persist::journal {

using Uint128 = unsigned __int128;

struct RecoveryTarget {
    struct Latest {};
    struct Commit {
        std::uint64_t commit_seq = 0;
    };
    struct Time {
        std::int64_t micros = 0;
    };
    struct Mark {
        std::string name;
    };
    std::variant<Latest, Commit, Time, Mark> kind;

    static RecoveryTarget latest() { return {Latest{}}; }
    static RecoveryTarget commit(std::uint64_t n) { return {Commit{n}}; }
    static RecoveryTarget time(std::int64_t t) { return {Time{t}}; }
    static RecoveryTarget mark(std::string name) { return {Mark{std::move(name)}}; }
    // "latest", "commit 42", "time 1970-01-01T00:00:00Z", "mark \"name\"".
    std::string display() const;
};

// A UTC date and time: "1969-12-31T23:59:59.999999Z"; the fraction only when not 0.
std::string utc_text(std::int64_t micros);

struct RecoveryReport {
    std::uint64_t snapshot_commit_seq = 0;
    std::uint64_t commit_seq = 0;
    std::int64_t committed_at = 0;
    std::uint64_t commits_replayed = 0;
    std::vector<graph::Mark> marks;
    std::optional<TornTail> torn_tail;
    bool reached_end = true;
};

struct LineageItem {
    Uint128 id = 0;
    std::uint64_t limit = UINT64_MAX;
};

struct Recovered {
    graph::TraversalGraph graph;
    RecoveryReport report;
};

class Recovery {
 public:
    Recovery();

    Recovery&& start_graph(graph::TraversalGraph graph) &&;
    Recovery&& snapshot(std::unique_ptr<ByteSource> source) &&;
    Recovery&& journal(std::unique_ptr<ByteSource> source) &&;

    std::expected<Recovered, PersistError> run() &&;

    RecoveryTarget target = RecoveryTarget::latest();
    std::optional<std::vector<LineageItem>> lineage;
    std::optional<std::uint64_t> memory_limit;
    std::uint64_t value_depth = wal::kDefaultValueDepth;
    bool check_before_images = false;

 private:
    std::optional<graph::TraversalGraph> start_;
    std::unique_ptr<graph::TraversalGraph> graph_;
    std::unique_ptr<ByteSource> snapshot_;
    std::vector<std::unique_ptr<ByteSource>> journals_;
};

// Replays the journals onto the graph in list order, from the graph's position (`has_base`)
// or from an empty start that takes the first journal's lineage.
std::expected<RecoveryReport, PersistError> replay_journals(graph::TraversalGraph& graph, bool has_base,
                                                            std::vector<std::unique_ptr<ByteSource>> journals,
                                                            RecoveryTarget target, std::uint64_t value_depth,
                                                            const std::optional<std::vector<LineageItem>>& lineage,
                                                            bool check_before_images);

PersistError target_missed(const RecoveryTarget& target, std::string reason);

}  // namespace marrowvine::persist::journal
