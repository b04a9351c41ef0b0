// Merge checkpoints: a new snapshot written from the newest one (the base) and
// the WAL commits since it. Only the elements those commits touch are loaded
// (into a small context graph) and replayed; base segment files that no change
// falls into are referenced from the snapshot before the base or copied, and
// only the runs of segments holding changed ids are rewritten, streaming their
// old rows merged with the changed elements in byte-wise id order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "persist/encoder.hpp"
#include "persist/manifest.hpp"
#include "persist/segment.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/write_options.hpp"

namespace marrowvine::persist::store::merge {

// Ids ordered by their bytes (std::string compares as unsigned bytes).
using IdSet = std::set<std::string, std::less<>>;

struct WalPosition {
    std::uint64_t segment_first = 0;
    std::uint64_t segment_length = 0;
    std::uint64_t last_commit = 0;
};

struct MergeRequest {
    WalPosition position;
    const DirPath& store;
    const GraphFile& graph_file;
    const snapshot::WriteOptions& write_options;
    // The value nesting limit of every decoding, handed to the recovery as well.
    std::uint64_t nesting_limit = 128;
    std::uint64_t merge_bound = 0;
};

struct MergeSummary {
    std::uint64_t base_commit = 0;
    std::uint64_t commits = 0;
    std::uint64_t wal_bytes = 0;
    std::uint64_t vertices = 0;
    std::uint64_t edges = 0;
    std::uint64_t reused = 0;
    std::uint64_t copied = 0;
    std::uint64_t copied_bytes = 0;
    std::uint64_t rewritten = 0;
    std::uint64_t written = 0;
    std::uint64_t memory = 0;
    friend bool operator==(const MergeSummary&, const MergeSummary&) = default;
};

struct Merged {
    MergeSummary summary;
    snapshot::SnapshotInfo info;
};
struct Covered {
    std::uint64_t commit = 0;
};
struct TooLarge {
    std::uint64_t bytes = 0;
};
struct NoSnapshot {};
using MergeOutcome = std::variant<Merged, Covered, TooLarge, NoSnapshot>;

struct WalPiece {
    DirPath path;
    std::uint64_t first_commit = 0;
    bool live = false;
    std::uint64_t limit = 0;
};

struct Base {
    manifest::Manifest manifest;
    std::uint64_t commit = 0;
    DirPath dir;
    std::string schema_text;

    // The row at `index` and the store path of its file; Corrupt "unsafe segment path" otherwise.
    Result<std::pair<const manifest::SegmentEntry*, DirPath>> segment(std::size_t index) const;
    // The display text of a file of the base directory.
    std::string location(std::string_view file) const;
};

struct Previous {
    manifest::Manifest manifest;
    std::uint64_t commit = 0;
    DirPath dir;

    // The second newest of the listed snapshots when its manifest reads and names its commit.
    static std::optional<Previous> of(const std::vector<Numbered>& snapshots);
};

struct Touched {
    IdSet vertices;
    IdSet edges;
    IdSet endpoints;
    std::uint64_t last_commit = 0;
    std::uint64_t commits = 0;
};

struct MergeContext {
    const DirPath& store;
    const Base& base;
    const Touched& touched;
    const graph::TraversalGraph& graph;
    const Previous* previous = nullptr;
};

struct ChunkBytes {
    std::string head;
    std::string payload;
    // The chunk as the decoders take it, pointing into `payload`.
    segment::RawChunk raw(std::uint64_t offset) const;
};

struct RunCounters {
    std::uint64_t properties_read = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_written = 0;
};

// Planning half.
Result<Touched> collect(const std::vector<WalPiece>& pieces, std::uint64_t base_commit, std::uint64_t last_commit,
                        std::uint64_t nesting_limit);
Result<graph::TraversalGraph> context(const Base& base, const Touched& touched, std::uint64_t nesting_limit);
std::vector<const manifest::ChunkRow*> rows_holding(const Base& base, std::uint8_t kind, const IdSet& ids);
Result<ChunkBytes> read_chunk(const Base& base, const manifest::ChunkRow& row);
Result<void> check_labels(const segment::VertexRecord& record, const std::string& file, std::uint64_t offset);

// Writing half.
Result<RunCounters> merge_run(const Base& base, std::uint8_t kind, const std::vector<std::size_t>& segments,
                              std::span<const std::string> ids, const graph::TraversalGraph& graph,
                              std::uint64_t nesting_limit, encoder::ElementSink& sink);
Result<snapshot::SnapshotInfo> write_merged(const MergeContext& context, const snapshot::WriteOptions& options,
                                            std::uint64_t nesting_limit, const DirPath& new_dir, MergeSummary& summary);

// Estimates of one element as the memory figures of a snapshot count it.
std::uint64_t vertex_estimate(std::string_view id, const std::vector<std::string_view>& labels,
                              const value::PropertyMap& properties);
std::uint64_t edge_estimate(std::string_view id, std::optional<std::string_view> label,
                            const value::PropertyMap* properties);

Result<MergeOutcome> merge_checkpoint(const MergeRequest& request);

// `Shared::merge`: none when the loaded graph is to be encoded instead.
std::optional<Result<CheckpointReport>> checkpoint_by_merge(Shared& shared, const snapshot::WriteOptions& options);

}  // namespace marrowvine::persist::store::merge
