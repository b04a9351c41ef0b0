// Fixtures of the store driver tests: a scratch directory, store creation, small
// thresholds that make checkpoints and WAL segments come often, and units whose
// halves would show if a commit were kept partly.
#pragma once

#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/dir/store_location.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_core.hpp"

namespace store_driver_support {

namespace mg = marrowvine::graph;
namespace ps = marrowvine::persist::store;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// One scratch root a test process, removed as the process ends; a forked child
// that ends normally leaves its parent's root alone.
struct ScratchRoot {
    pid_t owner = ::getpid();
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("mv_storedrv_" + std::to_string(owner));
    ~ScratchRoot() {
        if (::getpid() != owner) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline std::filesystem::path scratch(const std::string& name) {
    static ScratchRoot root;
    auto dir = root.path / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Thresholds small enough that a few dozen commits checkpoint and rotate segments.
inline ps::StoreOptions small_options() {
    ps::StoreOptions o;
    o.checkpoint_bytes = 6000;
    // Small WAL segments and small snapshot segments, so both rotate often.
    o.wal_segment_bytes = 2500;
    o.segment_bytes = 2500;
    o.chunk_bytes = 1024;
    return o;
}

inline std::expected<void, std::string> create_store_at(const ps::DirPath& root,
                                                        const ps::StoreOptions& options = small_options()) {
    mg::TraversalGraph g;
    const auto id = ps::narrow_id(g.graph_id());
    auto r = ps::StoreCore::create_lineage(root, g, {ps::LineageEntry{id, 0, ps::now()}},
                                           marrowvine::persist::snapshot::WriteOptions{}, options);
    if (!r) return std::unexpected(r.error().display());
    return {};
}

inline void create_store(const std::string& path) {
    auto r = create_store_at(ps::DirPath::root(marrowvine::persist::dir::store_dir_at(path)));
    if (!r) throw std::runtime_error(r.error());
}

// One unit: two vertices and the edge between them.
inline bool commit_pair_in(mg::TraversalGraph& g, std::uint32_t i) {
    const auto pos = g.begin_undo_unit();
    const std::string n = std::to_string(i);
    auto a = g.add_vertex("a" + n, {"a"}, PropertyMap{{"i", ElementProperty::integer(i)}});
    auto b = g.add_vertex("b" + n, {"b"}, PropertyMap{{"pad", ElementProperty::string(std::string(i % 200, 'p'))}});
    if (!a || !b) return false;
    if (!g.add_edge("e" + n, std::string("pair"), *a, *b, PropertyMap{})) return false;
    return g.commit_undo_unit(pos).has_value();
}

inline bool commit_pair(mg::shared::Graph& graph, std::uint32_t i) {
    auto w = graph.write();
    if (!w) return false;
    return commit_pair_in(w->graph(), i);
}

// How many whole pairs 0..n-1 the graph holds; an error text when anything is partial or missing.
inline std::expected<std::uint32_t, std::string> pairs_in(mg::shared::Graph& graph) {
    auto r = graph.read();
    if (!r) return std::unexpected(std::string("no read access"));
    const mg::TraversalGraph& g = r->graph();
    if (g.vertex_count() % 2 != 0) return std::unexpected("odd vertex count " + std::to_string(g.vertex_count()));
    const auto n = static_cast<std::uint32_t>(g.vertex_count() / 2);
    if (g.edge_count() != n) return std::unexpected("edge count " + std::to_string(g.edge_count()));
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::string s = std::to_string(i);
        if (!g.find_vertex("a" + s) || !g.find_vertex("b" + s))
            return std::unexpected("pair " + s + " is missing a half");
    }
    return n;
}

// The entries of the store's WAL directory, in either store form.
inline std::uint64_t wal_segments(const std::string& path) {
    auto entries = marrowvine::persist::dir::store_dir_at(path)->list("wal");
    return entries ? entries->size() : 0;
}

}  // namespace store_driver_support
