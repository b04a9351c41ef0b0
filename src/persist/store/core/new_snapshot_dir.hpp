// Writing a snapshot directory: begun under a "tmp-" name below "snapshots",
// verified against its own manifest, renamed to its 20-digit commit name and
// synced. A crash leaves either the finished snapshot or a temporary directory
// that is never read as one.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "graph/traversal_graph.hpp"
#include "persist/dir/store_dir.hpp"
#include "persist/persist_error.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/write_options.hpp"

namespace marrowvine::persist::store {

// One file of a snapshot being written: created exclusive, written through a 64 KiB buffer.
class NewFile {
 public:
    static constexpr std::size_t kBufferBytes = 65536;
    static std::expected<NewFile, PersistError> create(const DirPath& path);
    NewFile(NewFile&&) = default;
    NewFile& operator=(NewFile&&) = default;

    std::expected<void, PersistError> put(std::string_view bytes);
    // Flushes the buffer, syncs and closes the file.
    std::expected<void, PersistError> finish() &&;

 private:
    NewFile(std::unique_ptr<dir::StoreFile> file) : file_(std::move(file)) {}
    std::expected<void, PersistError> drain();
    std::unique_ptr<dir::StoreFile> file_;
    std::string buffer_;
};

// Creates the file at `path`, lets `fill` write its content and makes it durable.
std::expected<void, PersistError> write_file(const DirPath& path,
                                             const std::function<std::expected<void, PersistError>(NewFile&)>& fill);

class NewSnapshotDir {
 public:
    static std::expected<NewSnapshotDir, PersistError> begin(const DirPath& root, std::uint64_t commit_seq);
    NewSnapshotDir(NewSnapshotDir&& other) noexcept;
    NewSnapshotDir& operator=(NewSnapshotDir&&) = delete;
    NewSnapshotDir(const NewSnapshotDir&) = delete;
    ~NewSnapshotDir();

    const DirPath& temp_path() const noexcept { return temp_; }
    const DirPath& final_path() const noexcept { return final_; }

    // Sync, verify, rename, sync "snapshots". The temporary directory is removed when this
    // fails before the rename.
    std::expected<std::pair<DirPath, snapshot::SnapshotInfo>, PersistError> finish() &&;

 private:
    NewSnapshotDir(DirPath snapshots, DirPath temp, DirPath final_path)
        : snapshots_(std::move(snapshots)), temp_(std::move(temp)), final_(std::move(final_path)) {}
    DirPath snapshots_;
    DirPath temp_;
    DirPath final_;
    bool finished_ = false;
    bool moved_ = false;
};

namespace snapshot_dir {
// A full snapshot of the graph into the directory: every segment file, "schema.json", "manifest".
std::expected<void, PersistError> write_graph_snapshot(const DirPath& dir, const graph::TraversalGraph& graph,
                                                       const snapshot::WriteOptions& options);
}  // namespace snapshot_dir

}  // namespace marrowvine::persist::store
