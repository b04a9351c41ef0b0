// Fixtures of the store tests: a new store written with the store's own
// primitives, a read-write open built from them the way a store opens, commits
// through the open store's graph, and a store directory that fails chosen calls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/checkpoint/snapshot_write.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/completion.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/intent.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/core/loading.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/core/store_hooks.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/wal/journal_attach.hpp"
#include "persist/store/wal/marks.hpp"
#include "value/element_property.hpp"

namespace store_test {

namespace mg = marrowvine::graph;
namespace pd = marrowvine::persist::dir;
namespace ps = marrowvine::persist::store;
namespace pj = marrowvine::persist::journal;
namespace sw = marrowvine::persist::store::wal;
using marrowvine::persist::PersistError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;
using marrowvine::value::Uuid;

// Stores v at offset at with the lowest byte first: 0x01020304 becomes the bytes 04 03 02 01. The
// string must already hold at + 4 bytes, since indexing neither grows it nor checks the range.
inline void set32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline ps::DirPath root_of(pd::SharedStoreDir dir) { return ps::DirPath(std::move(dir)); }
inline ps::DirPath fs_root(const std::string& path) { return root_of(std::make_shared<pd::FsDir>(path)); }

// ORs n into both halves, so test_id(1) is 0x0190000000007001 and 0x8000000000000001. In the first
// half, bits of n that coincide with the fixed ones disappear; the second half still keeps any two
// values below 2^63 apart.
inline Uuid test_id(std::uint64_t n) { return Uuid{0x0190000000007000ULL | n, 0x8000000000000000ULL | n}; }

// The creation time is a constant, so the same ids give the same identity on every run. The
// lineage starts with one entry, the graph's own id from commit 0, and the store id is separate
// from the graph id.
inline ps::GraphFile new_graph_file(Uuid graph_id, Uuid store_id = test_id(99)) {
    ps::GraphFile f;
    f.graph_id = graph_id;
    f.created_at = 1700000000000000;
    f.store_id = store_id;
    f.lineage.push_back({graph_id, 0, f.created_at});
    return f;
}

// A new store: its directories, a snapshot of the empty graph at commit 0 and both identity copies.
inline ps::GraphFile create_store(const ps::DirPath& root, Uuid graph_id = test_id(1)) {
    auto prep = ps::prepare_new_dir(root);
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and can't be used in a
    // function that returns one. A failed step is recorded and the next steps still run.
    EXPECT_TRUE(prep.has_value()) << (prep ? "" : prep.error().display());
    mg::TraversalGraph g;
    // The id has to be set before the snapshot is written, so that the snapshot and the identity
    // file written after it speak of the same graph.
    g.set_graph_id(ps::wide_id(graph_id));
    auto snap = ps::write_snapshot_dir(root, g, 0, {});
    EXPECT_TRUE(snap.has_value()) << (snap ? "" : snap.error().display());
    auto file = new_graph_file(graph_id);
    auto w = ps::write_graph_file(root, file);
    EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().display());
    return file;
}

// A store opened read-write from the primitives, in the order of a store's open.
struct OpenStore {
    ps::DirPath root;
    // Optional because the struct is made before the lock is taken. Members are destroyed in
    // reverse order, so the shared state and the graph references below go before the lock does;
    // moving this field below them would let go of the directory too early.
    std::optional<ps::DirLock> lock;
    ps::OpenReport report;
    ps::LoadedFiles loaded;
    std::optional<std::string> note;
    std::shared_ptr<ps::Shared> shared;
    std::shared_ptr<mg::shared::Graph> graph;  // the shared graph behind shared->graph
    std::vector<mg::Mark> marks;

    // An open that failed early leaves shared null, and then there is nothing to shut down.
    // Otherwise the WAL is marked closed before the journal cell is emptied. No GRAPH file is
    // written here, so the closed_cleanly = false stored by open_store is not turned back by this
    // destructor.
    ~OpenStore() {
        if (shared) {
            shared->wal->closed.store(true);
            shared->cell.set(nullptr);
        }
    }

    // One call is one commit: it opens an undo unit, adds a vertex labelled "node" with the
    // property n, and commits the unit. The write access is held until the return, so the whole
    // unit runs under it. Ids of the form "v3" are the ones vertex_ids() can find again.
    mg::GraphResult<void> commit_vertex(const std::string& id, ElementProperty value = ElementProperty::integer(0)) {
        auto w = shared->graph->write();
        if (!w) return std::unexpected(std::move(w.error()));
        auto& g = w->graph();
        const auto pos = g.begin_undo_unit();
        auto v = g.add_vertex(id, {"node"}, PropertyMap{{"n", std::move(value)}});
        if (!v) {
            // The unit begun above has to end on both paths, by this rollback or by the commit
            // below; otherwise a failed add would leave it open for the next caller.
            g.rollback_undo_unit(pos, mg::RollbackReason::failed("test"));
            return std::unexpected(std::move(v.error()));
        }
        return g.commit_undo_unit(pos);
    }

    // Probes the ids v0 to v999 and nothing else, so a vertex named otherwise or numbered 1000 and
    // up is not in the result. The set sorts as text: v10 comes before v2.
    std::set<std::string> vertex_ids() {
        std::set<std::string> ids;
        auto r = shared->graph->read();
        for (int i = 0; i < 1000; ++i)
            if (r->graph().find_vertex("v" + std::to_string(i))) ids.insert("v" + std::to_string(i));
        return ids;
    }
    std::uint64_t last_commit() {
        auto r = shared->graph->read();
        return r->graph().undo_log().commit_seq;
    }
};

inline ps::Result<std::unique_ptr<OpenStore>> open_store(const ps::DirPath& root, ps::StoreOptions options = {}) {
    auto store = std::make_unique<OpenStore>();
    store->root = root;
    // Checked before the lock is taken, so a store of another version is turned away without being
    // locked. guard_version checks again below, with the version read from the identity file.
    if (auto r = ps::refuse_other_version(root); !r) return std::unexpected(r.error());
    auto lock = ps::DirLock::exclusive(root);
    if (!lock) return std::unexpected(lock.error());
    // From here on the store owns the lock, so each early return below destroys the store and
    // gives up the lock with it.
    store->lock.emplace(std::move(*lock));
    auto read = ps::read_graph_file(root);
    if (!read) return std::unexpected(read.error());
    if (auto g = ps::guard_version(root, read->file.format_version); !g) return std::unexpected(g.error());
    auto intent = ps::Intent::read(root);
    if (!intent) return std::unexpected(intent.error());
    // An intent left pending is completed before anything else of the store is used. The identity
    // is then read again, because the copy read earlier dates from before the completion; the note
    // and the file below come from the second read.
    if (*intent) {
        if (auto c = ps::complete_intent(root, **intent); !c) return std::unexpected(c.error());
        read = ps::read_graph_file(root);
        if (!read) return std::unexpected(read.error());
    }
    store->note = read->note;
    if (auto t = ps::remove_tmp(root); !t) return std::unexpected(t.error());
    ps::GraphFile file = read->file;
    if (file.wal_cut) {
        // A copy, since the reset on the next line destroys the value it is taken from.
        const auto cut = *file.wal_cut;
        file.wal_cut.reset();
        // If the cut fails, the function returns before it has written its edited identity, so the
        // request is not cleared by this code.
        auto rep = ps::apply_wal_cut(root, cut.segment, cut.offset);
        if (!rep) return std::unexpected(rep.error());
        store->report.wal_cut = *rep;
        // The recorded head must not point past the cut. With a cut in segment 3, a head of 5
        // becomes 3, while a head of 2 stays.
        if (file.wal_head && *file.wal_head > cut.segment) file.wal_head = cut.segment;
    }
    // Taken before the flag is cleared at the end of the open, so the report tells how the
    // previous session ended and not how this one stands.
    store->report.clean_close = file.closed_cleanly;
    mg::TraversalGraph g;
    auto loaded = ps::load_latest(root, options, file, store->report, g);
    if (!loaded) return std::unexpected(loaded.error());
    store->loaded = std::move(*loaded);
    // A load can succeed and still carry a refusal. This fixture only opens read-write, so it
    // turns the refusal into an error.
    if (store->loaded.refusal) return std::unexpected(ps::read_only(root.display(), *store->loaded.refusal));
    auto marks = ps::sync_marks(root, store->loaded, options.value_depth(), store->report);
    if (!marks) return std::unexpected(marks.error());
    store->marks = *marks;
    // One identity object is shared by the store's state, the attached journal and this function;
    // its mutex guards the changes made below.
    auto identity = std::make_shared<ps::SharedGraphFile>();
    identity->file = file;
    auto wal = std::make_shared<sw::WalShared>(options.checkpoint_bytes);
    // The loaded graph moves into the shared one, and g must not be used after this. store->graph
    // and the wrapper inside store->shared refer to the same object.
    auto shared_graph = mg::shared::Graph::new_(std::move(g));
    store->graph = shared_graph;
    store->shared = std::make_shared<ps::Shared>(root, options, std::make_shared<sw::SharedStoreGraph>(shared_graph),
                                                 identity, wal);
    {
        // Write access is held over the hook and both attach steps, so no commit can slip in while
        // the graph has only part of them. The block ends it before the identity is written.
        auto w = shared_graph->write();
        auto& tg = w->graph();
        tg.register_commit_hook(std::make_unique<ps::DamageGuard>(root.display(), wal));
        auto end =
            ps::attach_journal(root, tg, store->shared->cell, options, wal, identity, store->loaded, store->marks);
        // Only the error is of interest here; the value attach_journal gives back is not used.
        if (!end) return std::unexpected(end.error());
        if (auto a = tg.attach_journal(store->shared->cell.slot()); !a)
            return std::unexpected(PersistError::graph(std::move(a.error())));
    }
    {
        std::lock_guard l(identity->mutex);
        // Written as the last step, when all else has worked. Until a clean close sets the flag
        // again, the next open reports clean_close as false. The same write stores the identity
        // without the wal_cut applied above. If it fails, the store's destructor still closes the
        // WAL, as shared is already set.
        identity->file.closed_cleanly = false;
        if (auto w = ps::write_graph_file(root, identity->file); !w) return std::unexpected(w.error());
    }
    return store;
}

// A written file whose syncs fail with ENOSPC while its switch is on.
class SyncFailingFile final : public pd::StoreFile {
 public:
    // The switch is shared with the directory that made the file, so turning it on also reaches
    // files already open, and it stays valid if the directory goes first.
    SyncFailingFile(std::unique_ptr<pd::StoreFile> inner, std::shared_ptr<std::atomic<bool>> failing)
        : inner_(std::move(inner)), failing_(std::move(failing)) {}
    pd::IoResult<std::size_t> write(std::string_view bytes) override { return inner_->write(bytes); }
    pd::IoResult<void> flush() override { return inner_->flush(); }
    // Only the sync fails: bytes written before it have already gone to the inner file. The switch
    // is read at each call, so syncs work again once it is off.
    pd::IoResult<void> sync() override {
        if (failing_->load()) return std::unexpected(pd::IoError::from_errno(ENOSPC));
        return inner_->sync();
    }
    pd::IoResult<void> set_len(std::uint64_t len) override { return inner_->set_len(len); }

 private:
    std::unique_ptr<pd::StoreFile> inner_;
    std::shared_ptr<std::atomic<bool>> failing_;
};

// A store directory that forwards to another and fails chosen calls.
class FaultyDir final : public pd::StoreDir {
 public:
    explicit FaultyDir(pd::SharedStoreDir inner) : inner_(std::move(inner)) {}
    // Names whose entry_kind / read / list fail with EIO.
    std::set<std::string> fail_kind, fail_read, fail_list, fail_append;
    // Files created or opened for writing under this prefix fail to sync while `fail_sync` is on.
    std::optional<std::string> fail_sync_under;
    // Off at first. It is atomic so that a test may flip it while another thread syncs; the name
    // sets above have no such protection and should be filled before threads use the directory.
    std::shared_ptr<std::atomic<bool>> fail_sync = std::make_shared<std::atomic<bool>>(false);

    std::string debug() const override { return "FaultyDir"; }
    std::string location() const override { return inner_->location(); }
    std::optional<std::string> local_path() const override { return inner_->local_path(); }
    pd::IoResult<std::optional<pd::EntryKind>> entry_kind(std::string_view name) const override {
        // Names match exactly and are relative to the store: "GRAPH" in the set leaves
        // "GRAPH.copy" readable. The conversion is needed because this set looks up std::string
        // keys only.
        if (fail_kind.contains(std::string(name))) return std::unexpected(pd::IoError::from_errno(EIO));
        return inner_->entry_kind(name);
    }
    pd::IoResult<std::vector<pd::DirEntry>> list(std::string_view name) const override {
        if (fail_list.contains(std::string(name))) return std::unexpected(pd::IoError::from_errno(EIO));
        return inner_->list(name);
    }
    pd::IoResult<std::uint64_t> file_len(std::string_view name) const override { return inner_->file_len(name); }
    pd::IoResult<std::string> read(std::string_view name, std::uint64_t limit) const override {
        // Applies to whole-file reads only; read_range and open_read forward even for a name in
        // this set.
        if (fail_read.contains(std::string(name))) return std::unexpected(pd::IoError::from_errno(EIO));
        return inner_->read(name, limit);
    }
    pd::IoResult<std::string> read_range(std::string_view name, std::uint64_t offset,
                                         std::uint64_t len) const override {
        return inner_->read_range(name, offset, len);
    }
    pd::IoResult<std::unique_ptr<pd::StoreReader>> open_read(std::string_view name) const override {
        return inner_->open_read(name);
    }
    pd::IoResult<void> create_dir_all(std::string_view name) const override { return inner_->create_dir_all(name); }
    pd::IoResult<std::unique_ptr<pd::StoreFile>> create(std::string_view name, bool exclusive) const override {
        return watched(name, inner_->create(name, exclusive));
    }
    pd::IoResult<std::unique_ptr<pd::StoreFile>> open_write(std::string_view name,
                                                            std::uint64_t offset) const override {
        return watched(name, inner_->open_write(name, offset));
    }
    pd::IoResult<void> append(std::string_view name, std::string_view bytes) const override {
        // Fails with ENOSPC, unlike the EIO of the other sets, and before the inner call, so not
        // one byte of the append reaches the file.
        if (fail_append.contains(std::string(name))) return std::unexpected(pd::IoError::from_errno(ENOSPC));
        return inner_->append(name, bytes);
    }
    pd::IoResult<void> write_atomic(std::string_view name, std::string_view bytes) const override {
        // Forwarded whole: syncs made inside the inner directory's own atomic write do not pass
        // through the switch. The same holds for sync_dir.
        return inner_->write_atomic(name, bytes);
    }
    pd::IoResult<void> rename(std::string_view from, std::string_view to) const override {
        return inner_->rename(from, to);
    }
    pd::IoResult<void> truncate(std::string_view name, std::uint64_t len) const override {
        return inner_->truncate(name, len);
    }
    pd::IoResult<void> remove_file(std::string_view name) const override { return inner_->remove_file(name); }
    pd::IoResult<void> remove_tree(std::string_view name) const override { return inner_->remove_tree(name); }
    pd::IoResult<void> sync_dir(std::string_view name) const override { return inner_->sync_dir(name); }
    pd::IoResult<std::unique_ptr<pd::LockToken>> lock(pd::LockKind kind) const override { return inner_->lock(kind); }
    pd::CheckResult check() const override { return inner_->check(); }

 private:
    // Wraps a file just created or opened if its name starts with the chosen prefix; an error from
    // the inner directory passes through unchanged. The prefix is tested once, here, so it must be
    // set before the file is opened, while the switch counts at each sync. It compares characters,
    // not components: "wal" would match "walX" as well as "wal/1".
    pd::IoResult<std::unique_ptr<pd::StoreFile>> watched(std::string_view name,
                                                         pd::IoResult<std::unique_ptr<pd::StoreFile>> file) const {
        if (!file || !fail_sync_under || !name.starts_with(*fail_sync_under)) return file;
        return std::make_unique<SyncFailingFile>(std::move(*file), fail_sync);
    }
    pd::SharedStoreDir inner_;
};

}  // namespace store_test
