// Fixtures of the verification, salvage and prune tests: a small store with
// history (three snapshots, several WAL segments, a mark, both identity
// files), copies of it, every file's bytes for before/after comparisons, and a
// check of a repaired store against the known history.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "../dir/scratch.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/verify/salvage.hpp"
#include "persist/store/verify/verify.hpp"
#include "store_driver_support.hpp"

namespace verify_support {

namespace fs = std::filesystem;
namespace mg = marrowvine::graph;
namespace pd = marrowvine::persist::dir;
namespace ps = marrowvine::persist::store;
namespace pm = marrowvine::persist::maintenance;
namespace dmg = marrowvine::persist::store::damage;
using marrowvine::value::ElementProperty;

inline ps::StoreOptions quiet_options() {
    ps::StoreOptions o = store_driver_support::small_options();
    o.checkpoint_bytes = 0;
    return o;
}

inline ps::DirPath plain_root(const std::string& path) { return ps::DirPath::root(std::make_shared<pd::FsDir>(path)); }

inline std::expected<ps::Store, marrowvine::persist::PersistError> open_plain(const std::string& path) {
    return ps::Store::open_at(plain_root(path), quiet_options());
}

// Pairs 0..29 (pair i is commit i + 1), checkpoints at commits 10 and 20, the mark "m1" at
// commit 10; closed without a clean close when `clean` is false, so the WAL holds the last
// commits as a running store leaves them.
inline void make_history_store(const std::string& path, bool clean = false, std::uint32_t pairs = 30) {
    fs::create_directories(path);
    auto made = store_driver_support::create_store_at(plain_root(path), quiet_options());
    ASSERT_TRUE(made) << made.error();
    auto store = open_plain(path);
    ASSERT_TRUE(store) << store.error().display();
    for (std::uint32_t i = 0; i < pairs; ++i) {
        ASSERT_TRUE(store_driver_support::commit_pair(*store->graph, i));
        if (i == 9 || i == 19) {
            auto c = store->core->checkpoint(std::nullopt);
            ASSERT_TRUE(c) << c.error().display();
        }
        if (i == 9) {
            auto m = store->core->mark("m1");
            ASSERT_TRUE(m) << m.error().display();
        }
    }
    if (clean) {
        auto s = store->core->shutdown();
        ASSERT_TRUE(s) << s.error().display();
    } else {
        store->core->abandon();
    }
}

// Every file below `root` by its relative name, with its bytes; the LOCK file left out.
inline std::map<std::string, std::string> all_files(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), root).generic_string();
        if (rel == "LOCK") continue;
        out[rel] = marrowvine::persist::dir_test::get_file(e.path().string());
    }
    return out;
}

inline void copy_tree(const std::string& from, const std::string& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

inline bool in_lost(const std::vector<dmg::CommitRange>& lost, std::uint64_t c) {
    for (const auto& r : lost)
        if (r.first <= c && c <= r.last) return true;
    return false;
}

inline bool id_lost(const dmg::RepairReport& r, const std::string& id, bool edge) {
    for (const auto& range : r.lost_ids)
        if (range.edges == edge && range.first <= id && id <= range.last) return true;
    const auto kind = edge ? mg::ElementRefKind::Edge : mg::ElementRefKind::Vertex;
    for (const auto& e : r.lost_elements)
        if (e.kind == kind && e.id == id) return true;
    for (const auto& d : r.diverged)
        if (d.element.kind == kind && d.element.id == id) return true;
    return false;
}

// The repaired store at `path` opens cleanly at the report's commit; every pair the report does
// not account for as lost is there with its content, and a lossless report lost no pair at all.
inline void check_repaired(const std::string& path, const dmg::RepairReport& report, std::uint32_t pairs,
                           const std::string& label) {
    auto store = open_plain(path);
    ASSERT_TRUE(store) << label << ": " << store.error().display();
    ASSERT_FALSE(store->core->maintenance().has_value()) << label << ": " << store->core->maintenance()->text();
    auto read = store->graph->read();
    ASSERT_TRUE(read);
    const mg::TraversalGraph& g = read->graph();
    EXPECT_EQ(g.undo_log().commit_seq, report.commit_seq) << label;
    if (report.lossless()) {
        EXPECT_EQ(report.commit_seq, pairs) << label;
    }
    for (std::uint32_t i = 0; i < pairs; ++i) {
        const std::string n = std::to_string(i);
        const std::uint64_t commit = i + 1;
        const bool accounted = commit > report.commit_seq || in_lost(report.lost_commits, commit) ||
                               id_lost(report, "a" + n, false) || id_lost(report, "b" + n, false) ||
                               id_lost(report, "e" + n, true);
        auto a = g.find_vertex("a" + n);
        auto b = g.find_vertex("b" + n);
        auto e = g.find_edge("e" + n);
        if (!accounted) {
            ASSERT_TRUE(a && b && e) << label << ": pair " << n << " is missing but not reported lost\n"
                                     << dmg::display(report);
        }
        if (a) {
            const auto* v = g.vertex_properties_at(a->index).get("i");
            ASSERT_TRUE(v != nullptr) << label;
            EXPECT_EQ(*v, ElementProperty::integer(i)) << label << " pair " << n;
        }
        if (b) {
            const auto* v = g.vertex_properties_at(b->index).get("pad");
            ASSERT_TRUE(v != nullptr) << label;
            EXPECT_EQ(*v, ElementProperty::string(std::string(i % 200, 'p'))) << label << " pair " << n;
        }
        if (e) {
            auto ends = g.edge_endpoints(*e);
            ASSERT_TRUE(ends);
            EXPECT_EQ(g.vertex_id_at(ends->first.index), "a" + n) << label;
            EXPECT_EQ(g.vertex_id_at(ends->second.index), "b" + n) << label;
        }
    }
    store->core->abandon();
}

}  // namespace verify_support
