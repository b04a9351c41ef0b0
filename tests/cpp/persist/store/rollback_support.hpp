// Fixtures of the rollback and attic tests: a store with a history of varied
// commits (vertices, edges, property changes and removals) across checkpoints,
// WAL segment boundaries and marks; and a text of a graph's every element that
// two graphs share exactly when they hold the same elements.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/dir/fs_ops.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "persist/store/wal/marks_file.hpp"
#include "value/physical.hpp"

namespace rollback_support {

namespace mg = marrowvine::graph;
namespace pd = marrowvine::persist::dir;
namespace ps = marrowvine::persist::store;
namespace pj = marrowvine::persist::journal;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

inline std::string props_text(const PropertyMap* props) {
    if (props == nullptr) return "{}";
    std::vector<std::string> items;
    for (const auto& e : *props) {
        auto json = marrowvine::value::physical::to_json_text(e.value);
        items.push_back(std::string(e.key.view()) + "=" + (json ? *json : std::string("?")));
    }
    std::string out = "{";
    for (const auto& i : items) out += i + ";";
    return out + "}";
}

// Every vertex and edge with its labels, endpoints and properties, sorted by id, then the
// commit and the id counters.
inline std::string graph_text(const mg::TraversalGraph& g) {
    std::map<std::string, std::string> vertices, edges;
    g.for_each_vertex([&](mg::VertexHandle h) {
        std::string labels;
        const auto list = g.vertex_labels(h);
        for (auto l : *list) labels += std::string(l) + ",";
        vertices[std::string(*g.vertex_id(h))] = labels + " " + props_text(g.vertex_properties(h));
    });
    g.for_each_edge([&](mg::EdgeHandle h) {
        auto ends = g.edge_endpoints(h);
        std::string text = std::string(g.edge_label(h).value_or("")) + " " + std::string(*g.vertex_id(ends->first)) +
                           "->" + std::string(*g.vertex_id(ends->second));
        auto props = g.edge_property_map(h);
        text += " " + props_text(props ? *props : nullptr);
        edges[std::string(*g.edge_id(h))] = text;
    });
    std::string out;
    for (const auto& [id, t] : vertices) out += "v " + id + " " + t + "\n";
    for (const auto& [id, t] : edges) out += "e " + id + " " + t + "\n";
    out += "commit " + std::to_string(g.undo_log().commit_seq) + " seq " + std::to_string(g.node_sequence()) + "/" +
           std::to_string(g.edge_sequence()) + "\n";
    return out;
}

inline std::string live_text(const ps::Store& store) {
    auto r = store.graph->read();
    return graph_text(r->graph());
}

// Small thresholds: WAL segments and snapshot segments rotate every few commits; checkpoints
// only when asked.
inline ps::StoreOptions history_options() {
    ps::StoreOptions o;
    o.checkpoint_bytes = 0;
    o.wal_segment_bytes = 1200;
    o.segment_bytes = 1500;
    o.chunk_bytes = 512;
    return o;
}

// The operating system's calls, with file and directory syncs answered at once: for stores
// whose durability a test does not look at (crash states are modelled by the crash engine,
// which records a sync all the same).
class NoSyncOps final : public pd::FsOps {
 public:
    using R = const pd::FsOps&;
    static R real() { return pd::FsOps::real(); }
    pd::SysResult<int> open(const std::string& p, int f, mode_t m) const override { return real().open(p, f, m); }
    void close(int fd) const override { real().close(fd); }
    pd::SysResult<std::size_t> read(int fd, char* b, std::size_t n) const override { return real().read(fd, b, n); }
    pd::SysResult<std::size_t> write(int fd, const char* b, std::size_t n) const override {
        return real().write(fd, b, n);
    }
    pd::SysResult<std::size_t> pread(int fd, char* b, std::size_t n, std::uint64_t o) const override {
        return real().pread(fd, b, n, o);
    }
    pd::SysResult<std::size_t> pwrite(int fd, const char* b, std::size_t n, std::uint64_t o) const override {
        return real().pwrite(fd, b, n, o);
    }
    pd::SysResult<std::uint64_t> lseek(int fd, std::int64_t o, int w) const override { return real().lseek(fd, o, w); }
    pd::SysResult<void> fsync(int) const override { return {}; }
    pd::SysResult<void> fdatasync(int) const override { return {}; }
    pd::SysResult<void> ftruncate(int fd, std::uint64_t n) const override { return real().ftruncate(fd, n); }
    pd::SysResult<void> fchmod(int fd, mode_t m) const override { return real().fchmod(fd, m); }
    pd::SysResult<void> flock(int fd, int op) const override { return real().flock(fd, op); }
    pd::SysResult<void> rename(const std::string& a, const std::string& b) const override {
        return real().rename(a, b);
    }
    pd::SysResult<void> link(const std::string& a, const std::string& b) const override { return real().link(a, b); }
    pd::SysResult<void> unlink(const std::string& p) const override { return real().unlink(p); }
    pd::SysResult<void> mkdir(const std::string& p, mode_t m) const override { return real().mkdir(p, m); }
    pd::SysResult<void> rmdir(const std::string& p) const override { return real().rmdir(p); }
    pd::SysResult<struct stat> stat(const std::string& p) const override { return real().stat(p); }
    pd::SysResult<struct stat> lstat(const std::string& p) const override { return real().lstat(p); }
    pd::SysResult<struct stat> fstat(int fd) const override { return real().fstat(fd); }
    pd::SysResult<std::vector<std::string>> list_dir(const std::string& p) const override { return real().list_dir(p); }
};

inline const NoSyncOps& no_sync_ops() {
    static const NoSyncOps ops;
    return ops;
}

// A store directory over `path` recorded by `engine`, its syncs answered at once (the engine
// still records them).
inline std::shared_ptr<const pd::StoreDir> fast_crash_dir(const std::string& path,
                                                          marrowvine::persist::crash::CrashEngine& engine) {
    struct Owned {
        marrowvine::persist::crash::RecordingFsOps recording;
        pd::FsDir dir;
        Owned(marrowvine::persist::crash::CrashEngine& e, const std::string& p)
            : recording(e, no_sync_ops()), dir(p, recording) {}
    };
    auto owned = std::make_shared<Owned>(engine, path);
    return std::shared_ptr<const pd::StoreDir>(owned, &owned->dir);
}

inline ps::DirPath fs_root(const std::string& path) {
    return ps::DirPath::root(std::make_shared<pd::FsDir>(path, no_sync_ops()));
}

inline ps::Store open_history(const std::string& path) {
    auto s = ps::Store::open_at(fs_root(path), history_options());
    if (!s) throw std::runtime_error(s.error().display());
    return std::move(*s);
}

// Commit number i of the history: new elements, changed and removed ones, so that a replay
// that skipped or repeated a commit would show.
inline void history_commit(mg::shared::Graph& graph, std::uint32_t i) {
    auto w = graph.write();
    auto& g = w->graph();
    const auto pos = g.begin_undo_unit();
    const std::string n = std::to_string(i);
    auto a = g.add_vertex("a" + n, {"a"}, PropertyMap{{"i", ElementProperty::integer(i)}});
    auto b = g.add_vertex("b" + n, {"b"}, PropertyMap{{"pad", ElementProperty::string(std::string(20 + i % 30, 'p'))}});
    if (!a || !b) throw std::runtime_error("add_vertex");
    if (!g.add_edge("e" + n, std::string("pair"), *a, *b, PropertyMap{{"w", ElementProperty::integer(i * 3)}}))
        throw std::runtime_error("add_edge");
    if (i >= 2) {
        if (auto old = g.find_vertex("a" + std::to_string(i - 2)))
            (void)g.set_vertex_property(*old, "seen", ElementProperty::integer(i));
    }
    if (i >= 5 && i % 4 == 1) {
        if (auto gone = g.find_vertex("b" + std::to_string(i - 5))) (void)g.drop_vertex(*gone);
    }
    if (!g.commit_undo_unit(pos)) throw std::runtime_error("commit");
}

// A new store at `path` with commits 1..commits; a checkpoint after each commit in
// `checkpoints`, a mark "m<k>" after each commit k in `marks`. Returns the commit times.
inline std::vector<std::int64_t> build_history(const std::string& path, std::uint32_t commits,
                                               const std::vector<std::uint32_t>& checkpoints,
                                               const std::vector<std::uint32_t>& marks) {
    mg::TraversalGraph empty;
    auto root = fs_root(path);
    auto created =
        ps::StoreCore::create_lineage(root, empty, {ps::LineageEntry{ps::narrow_id(empty.graph_id()), 0, ps::now()}},
                                      marrowvine::persist::snapshot::WriteOptions{}, history_options());
    if (!created) throw std::runtime_error(created.error().display());
    std::vector<std::int64_t> times{0};
    ps::Store store = open_history(path);
    for (std::uint32_t i = 1; i <= commits; ++i) {
        // Commit times a microsecond apart at least, so that a time names one commit.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        history_commit(*store.graph, i);
        {
            auto r = store.graph->read();
            times.push_back(r->graph().undo_log().last_commit_at);
        }
        if (std::find(checkpoints.begin(), checkpoints.end(), i) != checkpoints.end())
            if (!store.core->checkpoint(std::nullopt)) throw std::runtime_error("checkpoint");
        if (std::find(marks.begin(), marks.end(), i) != marks.end())
            if (!store.core->mark("m" + std::to_string(i))) throw std::runtime_error("mark");
    }
    if (auto r = store.core->shutdown(); !r) throw std::runtime_error(r.error().display());
    return times;
}

// The graph that recovery to `target` gives on the store's files as they are.
inline std::string recovered_text(const std::string& path, pj::RecoveryTarget target) {
    auto loaded = ps::StoreCore::load_at(fs_root(path), std::move(target), history_options());
    if (!loaded) return "load failed: " + loaded.error().display();
    return graph_text(loaded->graph);
}

inline std::vector<std::string> mark_names(const ps::Store& store) {
    std::vector<std::string> out;
    auto marks = store.core->marks();
    if (!marks) return {"<" + marks.error().display() + ">"};
    for (const auto& m : *marks) out.push_back(m.name);
    return out;
}

inline std::string attic_text(const std::string& path, const std::string& id) {
    auto state = ps::rollback::attic_state(fs_root(path), id, {});
    if (!state) return "attic state failed: " + state.error().display();
    return graph_text(state->graph);
}

inline void copy_tree(const std::string& from, const std::string& to) {
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

}  // namespace rollback_support
