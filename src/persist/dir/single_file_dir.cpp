/*
 * Answers store directory calls out of one container file, whose state is shared by the handles on
 * it. A handle made from a path finds its container in a process-wide registry. Content reads take
 * the container's mutex, refresh its view and copy out where the bytes lie, then read them with
 * the mutex released. Most changes are logged as a single operation inside the container's write
 * sequence, under that same mutex; truncation, syncing and compaction are handed to the container
 * directly. The writer lock combines a flag in the container with a lock on the file, while the
 * backup locks exist only in memory.
 */
#include "persist/dir/single_file_dir.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "persist/dir/container.hpp"
#include "persist/dir/container_files.hpp"
#include "persist/dir/container_format.hpp"
#include "persist/dir/container_reader.hpp"

namespace marrowvine::persist::single_file {

namespace {

using dir::EntryKind;
using dir::LockKind;

// Holds weak pointers, so the map alone keeps no container alive. Its mutex guards the map and is
// separate from the mutex inside each container.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<Container>> map;
};

Registry& registry() {
    static Registry* r = new Registry();  // lives for the process; handles may outlive static destruction
    return *r;
}

// Used when a refresh succeeded but left no open container; `not_found` is for a name missing
// inside an existing one.
IoError no_store_file(const Container& c) {
    return io_error(IoKind::NotFound, fmt::format("{}: no such store file", c.location()));
}

// What a content read needs, copied under the mutex and used after it.
struct FileView {
    // A copy, because the tree's entry may change as soon as the mutex is released.
    std::vector<Extent> extents;
    // Shared ownership keeps the file object alive even if the container drops its open state
    // during the read.
    std::shared_ptr<SharedFile> file;
    std::uint64_t length = 0;
    std::uint64_t bound = 0;
};

// Locks, refreshes and looks up a file. A malformed name is simply not found.
Io<FileView> view_file(Container& c, std::string_view name) {
    std::lock_guard lock(c.mutex);
    if (auto r = c.refresh(); !r) return std::unexpected(r.error());
    if (!c.open) return std::unexpected(no_store_file(c));
    const Entry* e = c.open->tree.file(name);
    if (e == nullptr) return std::unexpected(not_found(name));
    // Built while the lock is still held, since `e` points into the tree.
    return FileView{e->extents, c.open->file, e->length, read_bound(e->extents, c.open->log_end)};
}

// `body` is handed on with the mutex held, so it must work on the `Open` it is given and not call
// a method that locks the container again.
Io<void> run_write(Container& c, const std::function<Io<void>(Open&)>& body, bool durable) {
    std::lock_guard lock(c.mutex);
    return c.write_sequence(body, durable);
}

Io<void> check_names(std::string_view a) { return dir::check_name(a); }

}  // namespace

// Purely textual: in "/srv", "./a//b/" becomes "/srv/./a//b/" and then "/srv/a/b". A file reached
// through a symbolic link therefore has a different key from the same file named directly.
std::string registry_key(std::string_view path) {
    if (path.empty()) return std::string(path);
    std::string full;
    if (path.front() != '/') {
        char buf[4096];
        if (::getcwd(buf, sizeof buf) == nullptr) return std::string(path);
        full = buf;
        full += '/';
    }
    full += path;
    std::string out;
    for (std::size_t i = 0; i < full.size();) {
        std::size_t j = full.find('/', i);
        // The last part has no separator after it; taking the end of the string puts `i` beyond
        // the size and ends the loop.
        if (j == std::string::npos) j = full.size();
        std::string_view part = std::string_view(full).substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        out += '/';
        out += part;
    }
    // A path made only of separators and "." leaves nothing behind and stands for the root.
    return out.empty() ? std::string("/") : out;
}

bool names_single_file(const std::string& path) {
    // For an existing path its type decides, whatever its name; stat follows links, so a link to a
    // regular file counts. The name is looked at only when stat fails.
    if (auto st = dir::FsOps::real().stat(path)) return S_ISREG(st->st_mode);
    std::string_view last = last_component(path);
    auto dot = last.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".mstore" alone is refused.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = last.substr(dot + 1);
    if (ext.size() != 6) return false;
    // Compares without regard to ASCII case, independent of the locale: "a.MStore" matches, while
    // "a.mstore.bak" has already failed on the length of "bak".
    for (std::size_t i = 0; i < 6; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "mstore"[i]) return false;
    }
    return true;
}

SingleFileDir::SingleFileDir(std::string_view path) {
    std::string key = registry_key(path);
    Registry& reg = registry();
    // Held from the lookup to the insertion, so two threads opening the same path cannot end up
    // with two containers, each with its own mutex and writer flag.
    std::lock_guard lock(reg.mutex);
    // Sweeps out entries whose container is gone, so the map does not keep growing with paths once
    // used.
    std::erase_if(reg.map, [](const auto& kv) { return kv.second.expired(); });
    if (auto it = reg.map.find(key); it != reg.map.end()) {
        // Can still fail after the sweep, as the last owner may let go without taking the registry
        // mutex; a new container then replaces the entry.
        if (auto c = it->second.lock()) {
            container_ = std::move(c);
            return;
        }
    }
    container_ = std::make_shared<Container>(std::string(path), dir::FsOps::real(), key);
    reg.map[key] = container_;
}

dir::SharedStoreDir single_file_dir_at(const std::string& path) { return std::make_shared<SingleFileDir>(path); }

// Does not enter the container in the registry, so a handle made from the same path will not find
// it through this call.
SingleFileDir::SingleFileDir(std::shared_ptr<Container> container) : container_(std::move(container)) {}

std::string SingleFileDir::debug() const {
    return fmt::format("SingleFileDir {{ path: {}, .. }}", dir::quoted(container_->written()));
}

std::string SingleFileDir::location() const { return container_->location(); }

std::optional<std::string> SingleFileDir::local_path() const { return container_->path(); }

dir::IoResult<std::optional<EntryKind>> SingleFileDir::entry_kind(std::string_view name) const {
    if (auto r = check_names(name); !r) return std::unexpected(r.error());
    Container& c = *container_;
    std::lock_guard lock(c.mutex);
    if (auto r = c.refresh(); !r) return std::unexpected(r.error());
    // Without a container file even the root is answered as absent, not as an error; `list`
    // reports an error in the same case.
    if (!c.open) return std::optional<EntryKind>();
    if (name.empty() || c.open->tree.is_dir(name)) return std::optional<EntryKind>(EntryKind::Dir);
    if (c.open->tree.file(name) != nullptr) return std::optional<EntryKind>(EntryKind::File);
    return std::optional<EntryKind>();
}

dir::IoResult<std::vector<dir::DirEntry>> SingleFileDir::list(std::string_view name) const {
    if (auto r = check_names(name); !r) return std::unexpected(r.error());
    Container& c = *container_;
    std::lock_guard lock(c.mutex);
    if (auto r = c.refresh(); !r) return std::unexpected(r.error());
    if (!c.open) return std::unexpected(no_store_file(c));
    const Tree& t = c.open->tree;
    if (!name.empty() && !t.is_dir(name)) return std::unexpected(not_found(name));
    // The trailing slash keeps "ab/x" out of a listing of "a".
    const std::string prefix = name.empty() ? std::string() : std::string(name) + "/";
    std::vector<dir::DirEntry> out;
    // Yields direct children only: for "a", the entry "a/x" gives "x" and "a/b/y" is skipped.
    auto child = [&](const std::string& full) -> std::optional<std::string_view> {
        std::string_view rest = std::string_view(full).substr(prefix.size());
        if (rest.find('/') != std::string_view::npos) return std::nullopt;
        return rest;
    };
    // Names with a common prefix lie together in the ordered map, so the walk starts at the first
    // and stops at the first mismatch. Files come before directories in the result.
    for (auto it = t.files.lower_bound(prefix); it != t.files.end() && it->first.starts_with(prefix); ++it) {
        if (auto n = child(it->first)) out.push_back({std::string(*n), EntryKind::File});
    }
    for (auto it = t.dirs.lower_bound(prefix); it != t.dirs.end() && it->starts_with(prefix); ++it) {
        if (auto n = child(*it)) out.push_back({std::string(*n), EntryKind::Dir});
    }
    return out;
}

dir::IoResult<std::uint64_t> SingleFileDir::file_len(std::string_view name) const {
    Container& c = *container_;
    std::lock_guard lock(c.mutex);
    if (auto r = c.refresh(); !r) return std::unexpected(r.error());
    if (!c.open) return std::unexpected(no_store_file(c));
    const Entry* e = c.open->tree.file(name);
    if (e == nullptr) return std::unexpected(not_found(name));
    return e->length;
}

dir::IoResult<std::string> SingleFileDir::read(std::string_view name, std::uint64_t limit) const {
    auto v = view_file(*container_, name);
    if (!v) return std::unexpected(v.error());
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (v->length > limit) {
        return std::unexpected(io_error(IoKind::InvalidData, fmt::format("{} is larger than {} bytes", name, limit)));
    }
    std::string out(v->length, '\0');
    ExtentReader reader(std::move(v->extents), std::move(v->file), v->length, v->bound);
    if (auto r = reader.read_exact(out.data(), out.size()); !r) return std::unexpected(r.error());
    return out;
}

dir::IoResult<std::string> SingleFileDir::read_range(std::string_view name, std::uint64_t offset,
                                                     std::uint64_t len) const {
    auto v = view_file(*container_, name);
    if (!v) return std::unexpected(v.error());
    // The first test keeps `offset + len` from wrapping: offset 10 with a length of UINT64_MAX
    // would otherwise sum to 9 and pass. An empty range exactly at the end is accepted, one beyond
    // it is not.
    if (len > UINT64_MAX - offset || offset + len > v->length) {
        return std::unexpected(
            io_error(IoKind::UnexpectedEof, fmt::format("{} is shorter than {} + {} bytes", name, offset, len)));
    }
    if (len == 0) return std::string();
    const std::uint64_t end = offset + len;
    // Binary search for the first extent that ends after `offset`; it relies on extents being
    // sorted by start without overlap.
    auto first = std::partition_point(v->extents.begin(), v->extents.end(),
                                      [&](const Extent& x) { return x.start + x.len <= offset; });
    std::vector<Extent> cut;
    // Clips the extents to the range and renumbers them from 0. With offset 120 and length 100, an
    // extent at 100 of length 50 and position 1000 becomes {0, 1020, 30}, and the next one at 150
    // of length 100 and position 5000 becomes {30, 5000, 70}.
    for (auto it = first; it != v->extents.end() && it->start < end; ++it) {
        Extent x = *it;
        const std::uint64_t from = std::max(x.start, offset);
        const std::uint64_t to = std::min(x.start + x.len, end);
        // Position 0 is passed on unchanged; shifting it would turn it into an ordinary position
        // for the reader.
        if (x.pos != 0) x.pos += from - x.start;
        cut.push_back(Extent{from - offset, x.pos, to - from});
    }
    std::string out(len, '\0');
    ExtentReader reader(std::move(cut), std::move(v->file), len, v->bound);
    if (auto r = reader.read_exact(out.data(), out.size()); !r) return std::unexpected(r.error());
    return out;
}

dir::IoResult<std::unique_ptr<dir::StoreReader>> SingleFileDir::open_read(std::string_view name) const {
    auto v = view_file(*container_, name);
    if (!v) return std::unexpected(v.error());
    // The reader gets its own extents and a share of the file, so it keeps to the layout found at
    // this moment.
    return std::make_unique<ExtentReader>(std::move(v->extents), std::move(v->file), v->length, v->bound);
}

dir::IoResult<void> SingleFileDir::create_dir_all(std::string_view name) const {
    if (auto r = check_names(name); !r) return r;
    return run_write(
        *container_,
        [&](Open& o) -> Io<void> {
            // The root and existing directories need no log entry, so repeating the call writes
            // none.
            if (name.empty() || o.tree.is_dir(name)) return {};
            return o.log(Op::directory(std::string(name)), {});
        },
        false);
}

dir::IoResult<std::unique_ptr<dir::StoreFile>> SingleFileDir::create(std::string_view name, bool exclusive) const {
    if (auto r = check_names(name); !r) return std::unexpected(r.error());
    auto r = run_write(
        *container_,
        [&](Open& o) -> Io<void> {
            // Tested inside the write sequence, so no other thread of this process can create the
            // name between the test and the log entry.
            if (exclusive && o.tree.file(name) != nullptr) {
                return std::unexpected(io_error(IoKind::AlreadyExists, fmt::format("{} exists", name)));
            }
            return o.log(Op::create(std::string(name)), {});
        },
        false);
    if (!r) return std::unexpected(r.error());
    return std::make_unique<ContainerFile>(container_, std::string(name), 0);
}

dir::IoResult<std::unique_ptr<dir::StoreFile>> SingleFileDir::open_write(std::string_view name,
                                                                         std::uint64_t offset) const {
    if (auto r = check_names(name); !r) return std::unexpected(r.error());
    {
        Container& c = *container_;
        std::lock_guard lock(c.mutex);
        if (auto r = c.refresh(); !r) return std::unexpected(r.error());
        if (!c.open) return std::unexpected(no_store_file(c));
        if (c.open->tree.file(name) == nullptr) return std::unexpected(not_found(name));
    }
    return std::make_unique<ContainerFile>(container_, std::string(name), offset);
}

dir::IoResult<void> SingleFileDir::append(std::string_view name, std::string_view bytes) const {
    if (auto r = check_names(name); !r) return r;
    return run_write(
        *container_,
        [&](Open& o) -> Io<void> {
            // The end is looked up in the same sequence that logs the bytes, so two appends cannot
            // pick the same offset. A missing file starts at 0.
            const Entry* e = o.tree.file(name);
            return o.log(Op::append(std::string(name), e == nullptr ? 0 : e->length), bytes);
        },
        true);
}

dir::IoResult<void> SingleFileDir::write_atomic(std::string_view name, std::string_view bytes) const {
    if (auto r = check_names(name); !r) return r;
    // The whole new content travels in one logged operation, requested as durable.
    return run_write(
        *container_, [&](Open& o) { return o.log(Op::replace(std::string(name)), bytes); }, true);
}

dir::IoResult<void> SingleFileDir::rename(std::string_view from, std::string_view to) const {
    if (auto r = check_names(from); !r) return r;
    if (auto r = check_names(to); !r) return r;
    // Not requested as durable, like creating and removing; `sync_dir` is the separate call for
    // that.
    return run_write(
        *container_, [&](Open& o) { return o.log(Op::rename(std::string(from), std::string(to)), {}); }, false);
}

dir::IoResult<void> SingleFileDir::truncate(std::string_view name, std::uint64_t len) const {
    if (auto r = check_names(name); !r) return r;
    // The container's own truncation is called directly, so the mutex is taken here instead of in
    // `run_write`.
    std::lock_guard lock(container_->mutex);
    return container_->truncate_file(name, len);
}

dir::IoResult<void> SingleFileDir::remove_file(std::string_view name) const {
    if (auto r = check_names(name); !r) return r;
    return run_write(
        *container_,
        [&](Open& o) -> Io<void> {
            if (o.tree.file(name) == nullptr) return std::unexpected(not_found(name));
            return o.log(Op::remove(std::string(name)), {});
        },
        false);
}

dir::IoResult<void> SingleFileDir::remove_tree(std::string_view name) const {
    if (auto r = check_names(name); !r) return r;
    Container& c = *container_;
    if (!name.empty()) {
        // `entry_kind` locks and unlocks by itself, so it has to finish before `run_write` takes
        // the mutex. A name that does not exist counts as removed.
        auto kind = entry_kind(name);
        if (!kind) return std::unexpected(kind.error());
        if (!*kind) return {};
        return run_write(
            c, [&](Open& o) { return o.log(Op::remove(std::string(name)), {}); }, false);
    }
    // The empty name means the whole store: the container file itself is deleted, but not while
    // this process holds the writer lock.
    std::lock_guard lock(c.mutex);
    if (c.writer_held)
        return std::unexpected(io_error(IoKind::Other, fmt::format("{}: the store is open", c.location())));
    // Dropped before the unlink, so later calls do not answer from the state of a deleted file.
    c.open.reset();
    if (auto r = c.ops().unlink(c.path()); !r) {
        if (r.error() == ENOENT) return {};
        return std::unexpected(os_error(r.error()));
    }
    // Syncing the parent makes the removal itself survive a power cut.
    return sync_directory(c.ops(), parent_dir(c.path()));
}

// The name is ignored because all store names live in one file, which is synced as a whole.
dir::IoResult<void> SingleFileDir::sync_dir(std::string_view) const { return container_->sync(); }

// A null token means the lock is held elsewhere; an error means the attempt itself failed.
dir::IoResult<std::unique_ptr<dir::LockToken>> SingleFileDir::lock(LockKind kind) const {
    Container& c = *container_;
    std::unique_lock lock(c.mutex);
    switch (kind) {
        case LockKind::Writer: {
            // The flag covers handles in this process, the file lock taken below covers other
            // processes.
            if (c.writer_held) return nullptr;
            // The file has to exist before it can be locked.
            if (!stat_path(c.ops(), c.path())) {
                if (auto r = c.create_file(); !r) return std::unexpected(r.error());
            }
            auto fd = c.os_lock();
            if (!fd) return std::unexpected(fd.error());
            // The outer result tells of a failure, the inner empty one of another holder.
            if (!*fd) return nullptr;
            // Taking the writer lock opens the store: a state that failed to sync
            // is read from the file afresh.
            if (c.open && c.open->sync_failed) c.open.reset();
            // Refreshed only once the lock is held, as another process may have written until
            // then. Leftovers are removed after that, when no other writer can be at work.
            if (auto r = c.refresh(); !r) return std::unexpected(r.error());
            c.remove_leftovers();
            // Set after the last step that can fail, so an early return does not leave the store
            // marked as held.
            c.writer_held = true;
            c.held_lock = std::move(**fd);
            break;
        }
        case LockKind::BackupExclusive:
            // Never waits: an exclusive or shared holder makes it answer null at once.
            if (c.backup_exclusive || c.backup_shares != 0) return nullptr;
            c.backup_exclusive = true;
            break;
        case LockKind::BackupShared:
            // Waiting gives up the mutex, so the exclusive holder can get in to release its lock.
            c.lock_released.wait(lock, [&] { return !c.backup_exclusive; });
            // Only the first share refreshes the view; later ones join it as it is. A failed
            // refresh leaves the count unchanged.
            if (c.backup_shares == 0) {
                if (auto r = c.refresh(); !r) return std::unexpected(r.error());
            }
            ++c.backup_shares;
            break;
    }
    return std::make_unique<ContainerLock>(container_, kind);
}

// Answers the physical length and an estimate summed from the names and lengths in the tree. A
// file with a 10-byte name and 100 bytes that fit one piece adds 100 + 67 to `g` and 10 + 23 + 15
// to `h`.
std::optional<dir::SpaceUsage> SingleFileDir::space_usage() const {
    Container& c = *container_;
    std::lock_guard lock(c.mutex);
    if (!c.refresh() || !c.open) return std::nullopt;
    const std::uint64_t total = c.open->phys_len;
    std::uint64_t g = layout::HEADER_BLOCK;
    std::uint64_t h = 64;
    for (const std::string& d : c.open->tree.dirs) {
        g += d.size() + 47;
        h += d.size() + 3;
    }
    for (const auto& [name, e] : c.open->tree.files) {
        // Rounds up, and counts an empty file as one piece; one byte more than a full piece makes
        // two.
        const std::uint64_t pieces =
            std::max<std::uint64_t>(1, (e.length + layout::COMPACT_PIECE - 1) / layout::COMPACT_PIECE);
        g += e.length + pieces * (name.size() + 57);
        h += name.size() + 23 + 15 * pieces;
    }
    // Capped so that the estimate never exceeds the actual size.
    return dir::SpaceUsage{total, std::min(total, g + h)};
}

dir::IoResult<std::optional<dir::CompactResult>> SingleFileDir::compact() const {
    // Held throughout, so other calls that need the mutex wait until compaction ends. An empty
    // answer from the container is passed on as empty.
    std::lock_guard lock(container_->mutex);
    auto r = container_->compact();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<dir::CompactResult>();
    return std::optional<dir::CompactResult>(dir::CompactResult{(*r)->before, (*r)->after});
}

std::optional<std::uint64_t> SingleFileDir::free_space() const {
    // The parent is asked, so the container file need not exist yet.
    const std::string parent = parent_dir(container_->path());
    // The C call would stop at an embedded NUL and report on a different path.
    if (parent.find('\0') != std::string::npos) return std::nullopt;
    struct statvfs st {};
    if (::statvfs(parent.c_str(), &st) != 0) return std::nullopt;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is 0. A unit of 4096
    // with 1000 blocks gives 4096000 bytes.
    const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    const std::uint64_t avail = st.f_bavail;
    // A product too large for 64 bits is answered as the maximum instead of wrapping to a small
    // number.
    if (unit != 0 && avail > UINT64_MAX / unit) return UINT64_MAX;
    return avail * unit;
}

dir::CheckResult SingleFileDir::check() const {
    Container& c = *container_;
    std::lock_guard lock(c.mutex);
    auto r = c.refresh();
    if (r && c.open) return dir::CheckResult{c.open->problems, c.open->notes};
    // A missing or unreadable container is reported as a single problem in the result, since this
    // method has no error path.
    IoError e = r ? no_store_file(c) : r.error();
    return dir::CheckResult{{fmt::format("the file cannot be read: {}", e.display())}, {}};
}

}  // namespace marrowvine::persist::single_file
