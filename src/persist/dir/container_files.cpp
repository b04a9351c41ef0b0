/*
 * Collects the bytes written to one stored file and logs them in the container, and releases held
 * store locks. Writes gather in memory until a flush passes them as one append record through the
 * container's write sequence, under its mutex. The position also counts pending bytes, so a
 * record's offset is worked out backwards from it.
 */
#include "persist/dir/container_files.hpp"

#include <fmt/format.h>

#include "persist/dir/container_format.hpp"

namespace marrowvine::persist::single_file {

ContainerFile::ContainerFile(std::shared_ptr<Container> container, std::string name, std::uint64_t position)
    : name_(std::move(name)), container_(std::move(container)), position_(position) {}

ContainerFile::~ContainerFile() {
    if (auto r = flush_pending(); !r) {
        warn(fmt::format("{} bytes written to {} in the single-file store {} were lost: {}", pending_.size(), name_,
                         container_->location(), r.error().display()));
    }
}

Io<std::size_t> ContainerFile::write(std::string_view bytes) {
    pending_ += bytes;
    position_ += bytes.size();
    if (pending_.size() >= layout::FLUSH_AT) {
        if (auto r = flush_pending(); !r) return std::unexpected(r.error());
    }
    return bytes.size();
}

Io<void> ContainerFile::flush() { return flush_pending(); }

Io<void> ContainerFile::sync() {
    if (auto r = flush_pending(); !r) return r;
    return container_->sync();
}

Io<void> ContainerFile::set_len(std::uint64_t len) {
    // Pending bytes are logged first so that the cut covers them too. If that fails they are
    // dropped, and position_ goes back to the end of what was logged.
    if (!flush_pending()) {
        position_ -= pending_.size();
        pending_.clear();
    }
    // Locked only now, because flush_pending takes the same non-recursive mutex.
    std::lock_guard lock(container_->mutex);
    auto r = container_->truncate_file(name_, len);
    if (r) position_ = len;
    return r;
}

Io<void> ContainerFile::flush_pending() {
    if (pending_.empty()) return {};
    // With position_ at 5000 and 1200 bytes pending, the record starts at 3800.
    const std::uint64_t start = position_ - pending_.size();
    std::lock_guard lock(container_->mutex);
    auto r = container_->write_sequence(
        [&](Open& o) -> Io<void> {
            if (o.tree.file(name_) == nullptr) return std::unexpected(not_found(name_));
            return o.log(Op::append(name_, start), pending_);
        },
        false);
    // On failure the bytes stay, so the next flush logs them at the same offset.
    if (r) pending_.clear();
    return r;
}

ContainerLock::~ContainerLock() {
    {
        std::lock_guard lock(container_->mutex);
        Container& c = *container_;
        switch (kind_) {
            case dir::LockKind::BackupShared:
                if (c.backup_shares > 0) --c.backup_shares;
                break;
            case dir::LockKind::BackupExclusive: c.backup_exclusive = false; break;
            case dir::LockKind::Writer:
                // A table is written only for an undamaged log with new records and nothing behind
                // log_end.
                if (c.open && c.open->problems.empty() && !c.open->sync_failed && c.open->since_table > 0 &&
                    c.open->phys_len == c.open->log_end) {
                    if (auto r = c.open->write_table(); !r) {
                        warn(fmt::format("writing the table of {} at close failed: {}", c.location(),
                                         r.error().display()));
                    }
                }
                c.writer_held = false;
                c.held_lock.reset();
                break;
        }
    }
    container_->lock_released.notify_all();
}

}  // namespace marrowvine::persist::single_file
