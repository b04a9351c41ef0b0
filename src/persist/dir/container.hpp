// One single-file container file as this process sees it: its open state,
// the writer lock of the process and the emulated BACKUP locks. One object per
// path per process (the registry of single_file_dir.hpp); every operation runs
// under its mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "persist/dir/container_io.hpp"
#include "persist/dir/container_log.hpp"

namespace marrowvine::persist::single_file {

class Container {
 public:
    // `written`: the path as the caller gave it, shown in messages; `path`: the
    // same made absolute once, used for every file access (empty: `written`).
    // `ops` outlives the container.
    Container(std::string written, const dir::FsOps& ops, std::string path = {});
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    const std::string& path() const noexcept { return path_; }
    const std::string& written() const noexcept { return written_; }
    const dir::FsOps& ops() const noexcept { return *ops_; }
    // The path as text for messages (invalid UTF-8 replaced).
    const std::string& location() const noexcept { return location_; }

    // The state; guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable lock_released;
    std::optional<Open> open;
    std::uint64_t backup_shares = 0;
    OwnedFd held_lock;
    bool writer_held = false;
    bool backup_exclusive = false;

    // Publishes an empty container at the path unless a file is there first.
    Io<void> create_file();
    // Brings the open state up to date with the file.
    Io<void> refresh();
    // The exclusive non-blocking operating-system lock on the file; none when
    // another process holds it.
    Io<std::optional<OwnedFd>> os_lock();
    // Runs one changing operation: refresh, create the file when missing, lock
    // the file for the operation unless the writer lock is held, prepare, then
    // `body` (its checks and `Open::log` calls), sync when `durable`, and
    // consider a table. Called with `mutex` held.
    Io<void> write_sequence(const std::function<Io<void>(Open&)>& body, bool durable);
    // Shortens a file inside the container and makes that durable.
    Io<void> truncate_file(std::string_view name, std::uint64_t len);
    // Makes everything logged so far durable.
    Io<void> sync();
    // Removes stale temporary files left next to the container.
    void remove_leftovers();
    struct Sizes {
        std::uint64_t before = 0;
        std::uint64_t after = 0;
    };
    // Rewrites the container without garbage; none without a container file.
    Io<std::optional<Sizes>> compact();

    // "<file name>.<kind>-<16 hex digits>.tmp" beside the container.
    std::string temp_path(std::string_view kind, std::uint64_t token) const;

 private:
    Io<void> load();
    Io<void> truncate_sequence(std::string_view name, std::uint64_t len);

    std::string written_;
    std::string path_;
    std::string location_;
    const dir::FsOps* ops_;
};

// Writes a compacted copy of a container (its tree, read from `old` below
// `old_log_end`) into the empty file `out` and makes it durable.
Io<Compacted> write_compacted(const SharedFile& out, const std::shared_ptr<SharedFile>& old, const Tree& tree,
                              std::uint64_t old_log_end);

}  // namespace marrowvine::persist::single_file
