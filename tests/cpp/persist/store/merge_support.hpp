// Fixtures of the merge checkpoint tests: a store with tiny chunks and
// segments, units run on its live graph, a canonical text of a graph, and the
// comparison of a merged snapshot with a full snapshot of the same state.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_core.hpp"
#include "value/element_property.hpp"

namespace merge_support {

namespace mg = marrowvine::graph;
namespace pd = marrowvine::persist::dir;
namespace ps = marrowvine::persist::store;
namespace snap = marrowvine::persist::snapshot;
using marrowvine::persist::PersistError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// A fresh directory per test, in memory when the system offers /dev/shm: these tests sync
// hundreds of snapshot files, which on a disk costs far more than the merging they test.
class FastScratch {
 public:
    FastScratch() {
        std::error_code ec;
        const bool shm = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0;
        std::string tmpl = (shm ? std::string("/dev/shm/") : ::testing::TempDir()) + "mv_merge_XXXXXX";
        const char* made = ::mkdtemp(tmpl.data());
        path_ = made != nullptr ? std::string(made) : std::string();
    }
    ~FastScratch() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    FastScratch(const FastScratch&) = delete;
    FastScratch& operator=(const FastScratch&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
    std::string path_;
};

// Chunks of a few elements and segments of a few chunks, so that histories touch some
// segments and leave others; no checkpoint thread.
inline ps::StoreOptions merge_options() {
    ps::StoreOptions o;
    o.checkpoint_bytes = 0;
    o.chunk_bytes = 120;
    o.segment_bytes = 400;
    o.wal_segment_bytes = 4000;
    return o;
}

inline ps::DirPath fs_path(const std::string& path) { return ps::DirPath::root(std::make_shared<pd::FsDir>(path)); }

inline std::expected<ps::Store, PersistError> create_and_open(const std::string& path,
                                                              const ps::StoreOptions& o = merge_options()) {
    mg::TraversalGraph g;
    const auto id = ps::narrow_id(g.graph_id());
    auto created =
        ps::StoreCore::create_lineage(fs_path(path), g, {ps::LineageEntry{id, 0, ps::now()}}, snap::WriteOptions{}, o);
    if (!created) return std::unexpected(created.error());
    return ps::Store::open_at(fs_path(path), o);
}

// Runs `f` as one unit; false when it or the commit fails (the unit is rolled back).
inline bool unit(mg::shared::Graph& graph, const std::function<bool(mg::TraversalGraph&)>& f) {
    auto w = graph.write();
    if (!w) return false;
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    if (!f(g)) {
        g.rollback_undo_unit(pos, mg::RollbackReason::failed("test"));
        return false;
    }
    return g.commit_undo_unit(pos).has_value();
}

inline std::string props_text(const PropertyMap* p) {
    if (!p) return "{}";
    std::vector<std::string> parts;
    for (const auto& e : *p) parts.push_back(std::string(e.key.view()) + "=" + e.value.debug());
    std::sort(parts.begin(), parts.end());
    std::string out = "{";
    for (const auto& s : parts) out += s + ";";
    return out + "}";
}

// Every element, property, label, the schema, the definitions, the position and the sequences.
inline std::string graph_text(const mg::TraversalGraph& g) {
    std::vector<std::string> lines;
    g.for_each_vertex([&](mg::VertexHandle h) {
        std::string s = "v " + std::string(g.vertex_id_at(h.index)) + " [";
        for (auto l : g.vertex_labels_at(h.index)) s += std::string(l) + ",";
        lines.push_back(s + "] " + props_text(&g.vertex_properties_at(h.index)));
    });
    g.for_each_edge([&](mg::EdgeHandle h) {
        const auto label = g.edge_label_at(h.index);
        lines.push_back("e " + std::string(g.edge_id_at(h.index)) + " " + (label ? std::string(*label) : "-") + " " +
                        std::string(g.vertex_id_at(g.edge_source_at(h.index).index)) + ">" +
                        std::string(g.vertex_id_at(g.edge_target_at(h.index).index)) + " " +
                        props_text(g.edge_properties_at(h.index)));
    });
    for (const auto& d : g.catalog().all()) lines.push_back("d " + d.to_value().debug());
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    out += "schema " + snap::schema_text(g) + "\n";
    out += "at " + std::to_string(g.undo_log().commit_seq) + " " + std::to_string(g.undo_log().last_commit_at) +
           " seq " + std::to_string(g.node_sequence()) + "/" + std::to_string(g.edge_sequence()) + " counts " +
           std::to_string(g.vertex_count()) + "/" + std::to_string(g.edge_count()) + "\n";
    return out;
}

inline std::expected<mg::TraversalGraph, PersistError> load_dir(const ps::DirPath& dir) {
    auto reader = ps::DirSnapshotReader::open(dir);
    if (!reader) return std::unexpected(reader.error());
    mg::TraversalGraph g;
    if (auto r = snap::load_snapshot(std::move(*reader), snap::LoadLimits{}, g); !r) return std::unexpected(r.error());
    return g;
}

// The live graph written as a full snapshot and loaded again.
inline std::expected<mg::TraversalGraph, PersistError> full_round_trip(mg::shared::Graph& graph,
                                                                       std::uint64_t* bytes = nullptr) {
    std::string out;
    {
        auto r = graph.read();
        auto w = snap::write_snapshot(
            r->graph(),
            [&](std::string_view b) -> std::expected<void, PersistError> {
                out.append(b);
                return {};
            },
            snap::WriteOptions{}
                .with_chunk_bytes(merge_options().chunk_bytes)
                .with_segment_bytes(merge_options().segment_bytes));
        if (!w) return std::unexpected(w.error());
    }
    if (bytes) *bytes = out.size();
    mg::TraversalGraph g;
    if (auto r = snap::load_snapshot(std::make_unique<snap::MemorySource>(out), snap::LoadLimits{}, g); !r)
        return std::unexpected(r.error());
    return g;
}

inline ps::DirPath snapshot_dir(const std::string& store, std::uint64_t commit) {
    return fs_path(store).join("snapshots").join(ps::seq_name(commit));
}

// Bytes of the files that stand in the directory itself (references are not counted).
inline std::uint64_t own_bytes(const std::string& dir) {
    std::uint64_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += std::filesystem::file_size(e.path());
    return n;
}

}  // namespace merge_support
