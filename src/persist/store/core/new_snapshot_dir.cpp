/*
 * Writes a snapshot so that its final name appears only after its content is synced and verified.
 * The order is NewSnapshotDir::begin, then the files written into temp_path(), for instance by
 * write_graph_snapshot, then finish(). Each file goes through write_file, which buffers in a
 * NewFile and syncs it before returning. Until the rename the NewSnapshotDir object owns the
 * temporary directory, and destroying it removes whatever was written.
 */
#include "persist/store/core/new_snapshot_dir.hpp"

#include <fmt/format.h>

#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "value/uuid.hpp"

namespace marrowvine::persist::store {

namespace new_snapshot {

constexpr std::string_view kWritingSnapshotFile = "writing a snapshot file";

PersistError io(std::string_view activity, const dir::IoError& e) { return io_error(activity, e); }

}  // namespace new_snapshot

std::expected<NewFile, PersistError> NewFile::create(const DirPath& path) {
    auto file = path.create(true);
    if (!file) return std::unexpected(new_snapshot::io(new_snapshot::kWritingSnapshotFile, file.error()));
    NewFile out(std::move(*file));
    out.buffer_.reserve(kBufferBytes);
    return out;
}

std::expected<void, PersistError> NewFile::drain() {
    if (buffer_.empty()) return {};
    // The buffer is cleared only after the write succeeds. Data that arrives later must not
    // overtake what is still buffered, so put calls this before it writes anything directly.
    if (auto r = file_->write_all(buffer_); !r)
        return std::unexpected(new_snapshot::io(new_snapshot::kWritingSnapshotFile, r.error()));
    buffer_.clear();
    return {};
}

std::expected<void, PersistError> NewFile::put(std::string_view bytes) {
    // The limit is inclusive: a total of exactly 65536 bytes stays buffered. With 60000 bytes
    // waiting, 10000 more cause the 60000 to be written and the 10000 buffered, while 70000 more
    // are written directly after them.
    if (buffer_.size() + bytes.size() <= kBufferBytes) {
        buffer_.append(bytes);
        return {};
    }
    if (auto r = drain(); !r) return r;
    // What does not fit an empty buffer goes straight through.
    if (bytes.size() >= kBufferBytes) {
        if (auto r = file_->write_all(bytes); !r)
            return std::unexpected(new_snapshot::io(new_snapshot::kWritingSnapshotFile, r.error()));
        return {};
    }
    buffer_.append(bytes);
    return {};
}

// Consumes the file, hence the rvalue qualifier: after success file_ is null and nothing more can
// be put. The buffer has to be drained before the sync, or its bytes would not be covered by it.
std::expected<void, PersistError> NewFile::finish() && {
    if (auto r = drain(); !r) return r;
    if (auto r = file_->flush(); !r)
        return std::unexpected(new_snapshot::io(new_snapshot::kWritingSnapshotFile, r.error()));
    if (auto r = file_->sync(); !r)
        return std::unexpected(new_snapshot::io(new_snapshot::kWritingSnapshotFile, r.error()));
    file_.reset();
    return {};
}

std::expected<void, PersistError> write_file(const DirPath& path,
                                             const std::function<std::expected<void, PersistError>(NewFile&)>& fill) {
    auto file = NewFile::create(path);
    if (!file) return std::unexpected(std::move(file.error()));
    // When `fill` fails the file is neither finished nor deleted here; in a snapshot it goes away
    // with the temporary directory.
    if (auto r = fill(*file); !r) return r;
    return std::move(*file).finish();
}

std::expected<NewSnapshotDir, PersistError> NewSnapshotDir::begin(const DirPath& root, std::uint64_t commit_seq) {
    DirPath snapshots = root.join("snapshots");
    DirPath final_path = snapshots.join(seq_name(commit_seq));
    // Checked before the temporary directory is made, so a refusal leaves nothing to clean up.
    if (final_path.exists())
        return std::unexpected(store_refused("write the snapshot", StoreFailure::SnapshotExists,
                                             fmt::format("a snapshot at commit {} already exists", commit_seq)));
    const value::Uuid id = value::uuid::new_v7();
    // The prefix is the one remove_tmp looks for, so a directory left by a crash can be cleared
    // later. The fresh UUID keeps two attempts at the same commit apart.
    DirPath temp = snapshots.join(fmt::format("tmp-{:016x}{:016x}", id.hi, id.lo));
    if (auto r = root.store_dir().create_dir_all(temp.name()); !r)
        return std::unexpected(new_snapshot::io("creating a snapshot directory", r.error()));
    return NewSnapshotDir(std::move(snapshots), std::move(temp), std::move(final_path));
}

NewSnapshotDir::NewSnapshotDir(NewSnapshotDir&& other) noexcept
    : snapshots_(other.snapshots_), temp_(other.temp_), final_(other.final_), finished_(other.finished_) {
    // The paths are copied, so the source still names the same directory; this flag stops its
    // destructor from deleting what the new object now owns.
    other.moved_ = true;
}

NewSnapshotDir::~NewSnapshotDir() {
    if (moved_ || finished_) return;
    (void)temp_.store_dir().remove_tree(temp_.name());
}

std::expected<std::pair<DirPath, snapshot::SnapshotInfo>, PersistError> NewSnapshotDir::finish() && {
    const dir::StoreDir& d = temp_.store_dir();
    // The files were synced one by one, but their names in the directory are durable only after
    // this.
    if (auto r = d.sync_dir(temp_.name()); !r)
        return std::unexpected(new_snapshot::io("syncing a store directory", r.error()));
    // Verification reads the directory under its temporary name, so one that fails it never gets a
    // commit name.
    auto info = verify_snapshot_dir(temp_);
    if (!info) return std::unexpected(std::move(info.error()));
    if (auto r = d.rename(temp_.name(), final_.name()); !r)
        return std::unexpected(new_snapshot::io("renaming the new snapshot", r.error()));
    // Set as soon as the rename succeeds, since the temporary name is gone by then. If the sync
    // below fails, the caller gets an error although the snapshot already has its final name.
    finished_ = true;
    if (auto r = d.sync_dir(snapshots_.name()); !r)
        return std::unexpected(new_snapshot::io("syncing a store directory", r.error()));
    return std::pair<DirPath, snapshot::SnapshotInfo>(final_, std::move(*info));
}

namespace snapshot_dir {

std::expected<void, PersistError> write_graph_snapshot(const DirPath& dir, const graph::TraversalGraph& graph,
                                                       const snapshot::WriteOptions& options) {
    snapshot::SnapshotFileSink sink;
    // Segment content is streamed: `emit` hands over chunks, and each goes to the buffer of the
    // file open for that name. An error from put travels back through `emit` and write_file.
    sink.segment = [&](const std::string& name,
                       const std::function<std::expected<void, PersistError>(const snapshot::ByteSink&)>& emit) {
        return write_file(dir.join(name),
                          [&](NewFile& file) { return emit([&](std::string_view bytes) { return file.put(bytes); }); });
    };
    sink.file = [&](const std::string& name, std::string_view bytes) {
        return write_file(dir.join(name), [&](NewFile& file) { return file.put(bytes); });
    };
    // The returned info is checked only for an error; the SnapshotInfo a caller receives comes
    // from the verification in finish().
    auto info = snapshot::write_snapshot_files(graph, options, sink);
    if (!info) return std::unexpected(std::move(info.error()));
    return {};
}

}  // namespace snapshot_dir

}  // namespace marrowvine::persist::store
