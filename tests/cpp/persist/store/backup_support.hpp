// Fixtures of the backup tests: a store that takes commits of pairs, backups
// taken the way the binding takes them, and the state a backup opens to.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "persist/dir/fs_dir.hpp"
#include "persist/store/backup/backup.hpp"
#include "persist/store/core/store_core.hpp"
#include "store_driver_support.hpp"

namespace backup_support {

namespace pd = marrowvine::persist::dir;
namespace ps = marrowvine::persist::store;
using marrowvine::persist::PersistError;

// The automatic trigger is set to 0, so the snapshots in a test are those from its own
// `checkpoint` calls. Expected lists such as "only snapshot 0" depend on this.
inline ps::StoreOptions quiet_options() {
    ps::StoreOptions o = store_driver_support::small_options();
    o.checkpoint_bytes = 0;
    return o;
}

inline ps::DirPath plain(const std::string& path) { return ps::DirPath::root(std::make_shared<pd::FsDir>(path)); }

// Failures are thrown, because the fatal gtest assertions work only in functions that return void.
// The exception text carries the store's own message into the test output.
inline ps::Store open_store(const std::string& path, const ps::StoreOptions& o = quiet_options()) {
    auto s = ps::Store::open_at(plain(path), o);
    if (!s) throw std::runtime_error(s.error().display());
    return std::move(*s);
}

// A new store at `path` holding `pairs` committed pairs.
inline ps::Store new_store(const std::string& path, std::uint32_t pairs) {
    std::filesystem::create_directories(path);
    auto c = store_driver_support::create_store_at(plain(path), quiet_options());
    if (!c) throw std::runtime_error(c.error());
    // Creating and opening are two steps, and both use `quiet_options`.
    ps::Store s = open_store(path);
    // Pairs are numbered from 0 and each is one commit, so a store made with 6 pairs holds pairs 0
    // to 5 and stands at commit 6. The tests compare pair counts with commit numbers on this
    // basis.
    for (std::uint32_t i = 0; i < pairs; ++i)
        if (!store_driver_support::commit_pair(*s.graph, i)) throw std::runtime_error("commit failed");
    return s;
}

inline void commit_more(ps::Store& s, std::uint32_t from, std::uint32_t to) {
    // The range is half open: 8 to 16 adds 8 pairs and ends at commit 16. `from` should be the
    // current pair count, so that the numbering has no gaps or repeats. A failed assertion leaves
    // only this helper, and the calling test runs on.
    for (std::uint32_t i = from; i < to; ++i) ASSERT_TRUE(store_driver_support::commit_pair(*s.graph, i));
}

// A backup of the open store as Store.backup takes it.
inline ps::Result<ps::BackupReport> take_backup(ps::Store& s, const ps::DirPath& target, bool full = false) {
    // The durable position limits the backup to commits already safe on disk, so it can run while
    // other threads commit. The result passes through `after_backup`, which lets the store note
    // damage on its own side before the caller sees it.
    return s.core->after_backup(
        ps::backup::backup_into(s.core->shared()->dir, s.core->backup_durable_position(), target, full));
}

// `marker` comes from the identity file, while the other two are taken from the rebuilt graph.
// Tests compare them to show that the backup is cut at one commit.
struct Opened {
    std::uint64_t marker = 0;
    std::uint32_t pairs = 0;
    std::uint64_t last_commit = 0;
};

// What the backup in `path` opens to; an error text when it does not open or holds a partial commit.
inline std::expected<Opened, std::string> open_backup(const ps::DirPath& root) {
    auto core = ps::StoreCore::open_backup_at(root, quiet_options());
    if (!core) return std::unexpected(core.error().display());
    Opened o;
    o.marker = (*core)->backup_marker()->commit_seq;
    auto pairs = store_driver_support::pairs_in(*(*core)->graph());
    if (!pairs) return std::unexpected(pairs.error());
    o.pairs = *pairs;
    // The read guard is held in a variable because the undo log belongs to the graph it protects.
    auto r = (*core)->graph()->read();
    o.last_commit = r->graph().undo_log().commit_seq;
    return o;
}

// A store directory whose writes into WAL segment files arrive with one byte changed, as a
// failing disk under the backup would leave them.
class GarblingFile final : public pd::StoreFile {
 public:
    // `at` is the offset in the file where writing starts: 0 for a new file, the given offset for
    // one that is continued.
    explicit GarblingFile(std::unique_ptr<pd::StoreFile> inner, std::uint64_t at) : inner_(std::move(inner)), at_(at) {}
    pd::IoResult<std::size_t> write(std::string_view bytes) override {
        // The caller's bytes are a read-only view, so the change is made in a copy.
        std::string copy(bytes);
        // The first write that ends past byte 100 gets one bit of its last byte flipped, and later
        // writes pass unchanged. In a new file, writes of 64 and 50 bytes end at 64 and 114, so
        // the second is hit. A file continued at offset 500 is hit by its first write.
        if (at_ + copy.size() > 100 && !done_) {
            copy.back() ^= 0x40;
            done_ = true;
        }
        auto n = inner_->write(copy);
        // Advances by what the inner file accepted, so a short or failed write does not shift the
        // count.
        if (n) at_ += *n;
        return n;
    }
    pd::IoResult<void> flush() override { return inner_->flush(); }
    pd::IoResult<void> sync() override { return inner_->sync(); }
    pd::IoResult<void> set_len(std::uint64_t len) override { return inner_->set_len(len); }

 private:
    std::unique_ptr<pd::StoreFile> inner_;
    std::uint64_t at_ = 0;
    bool done_ = false;
};

// Passes every call to the inner directory and wraps only the file handles it gives out for
// writing under `wal/`. Reads are not altered, so reading the copy back shows what really landed
// on disk.
class GarblingDir final : public pd::StoreDir {
 public:
    explicit GarblingDir(pd::SharedStoreDir inner) : inner_(std::move(inner)) {}
    // Names are relative to the directory root, so the prefix selects the WAL segments and leaves
    // snapshots, marks and the identity files alone.
    static bool garbled(std::string_view name) { return name.starts_with("wal/"); }
    std::string debug() const override { return "GarblingDir"; }
    std::string location() const override { return inner_->location(); }
    std::optional<std::string> local_path() const override { return inner_->local_path(); }
    pd::IoResult<std::optional<pd::EntryKind>> entry_kind(std::string_view n) const override {
        return inner_->entry_kind(n);
    }
    pd::IoResult<std::vector<pd::DirEntry>> list(std::string_view n) const override { return inner_->list(n); }
    pd::IoResult<std::uint64_t> file_len(std::string_view n) const override { return inner_->file_len(n); }
    pd::IoResult<std::string> read(std::string_view n, std::uint64_t l) const override { return inner_->read(n, l); }
    pd::IoResult<std::string> read_range(std::string_view n, std::uint64_t o, std::uint64_t l) const override {
        return inner_->read_range(n, o, l);
    }
    pd::IoResult<std::unique_ptr<pd::StoreReader>> open_read(std::string_view n) const override {
        return inner_->open_read(n);
    }
    pd::IoResult<void> create_dir_all(std::string_view n) const override { return inner_->create_dir_all(n); }
    pd::IoResult<std::unique_ptr<pd::StoreFile>> create(std::string_view n, bool exclusive) const override {
        auto f = inner_->create(n, exclusive);
        // A failed create goes back as it is, so the wrapper adds no errors of its own.
        if (!f || !garbled(n)) return f;
        return std::unique_ptr<pd::StoreFile>(std::make_unique<GarblingFile>(std::move(*f), 0));
    }
    pd::IoResult<std::unique_ptr<pd::StoreFile>> open_write(std::string_view n, std::uint64_t offset) const override {
        auto f = inner_->open_write(n, offset);
        if (!f || !garbled(n)) return f;
        // The offset is handed on so that the threshold counts from the start of the file and not
        // from the start of this handle.
        return std::unique_ptr<pd::StoreFile>(std::make_unique<GarblingFile>(std::move(*f), offset));
    }
    // Content written by `append` or `write_atomic` is not garbled, whatever its name. Only
    // handles from `create` and `open_write` are.
    pd::IoResult<void> append(std::string_view n, std::string_view b) const override { return inner_->append(n, b); }
    pd::IoResult<void> write_atomic(std::string_view n, std::string_view b) const override {
        return inner_->write_atomic(n, b);
    }
    pd::IoResult<void> rename(std::string_view f, std::string_view t) const override { return inner_->rename(f, t); }
    pd::IoResult<void> truncate(std::string_view n, std::uint64_t l) const override { return inner_->truncate(n, l); }
    pd::IoResult<void> remove_file(std::string_view n) const override { return inner_->remove_file(n); }
    pd::IoResult<void> remove_tree(std::string_view n) const override { return inner_->remove_tree(n); }
    pd::IoResult<void> sync_dir(std::string_view n) const override { return inner_->sync_dir(n); }
    pd::IoResult<std::unique_ptr<pd::LockToken>> lock(pd::LockKind k) const override { return inner_->lock(k); }
    pd::CheckResult check() const override { return inner_->check(); }

 private:
    pd::SharedStoreDir inner_;
};

inline std::string kind_text(const PersistError& e) { return e.display(); }

}  // namespace backup_support
