/*
 * Keeps a store's journal in segment files, each named after a first commit number, and keeps
 * GRAPH in step with them. before_record decides whether the next record stays in the current
 * segment or needs a new one; a new one is created and synced, then named in GRAPH, and only then
 * handed back for writing. record_written and mark_written do the bookkeeping for a written
 * record, and discard takes a refused one back. WalShared holds the byte count and flags that
 * threads share. The free functions at the end create, record, open and check segments.
 */
#include "persist/store/wal/segments.hpp"

#include <fmt/format.h>

#include "graph/events.hpp"
#include "graph/hooks.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/marks_file.hpp"

namespace marrowvine::persist::store::wal {

// ---- WalShared ----

void WalShared::wake() {
    {
        // The flag changes under the mutex, so a waiter that has just found it false cannot miss
        // the notify that follows. The lock is released before notifying, so a woken thread does
        // not block on it at once.
        std::lock_guard lock(pending_mutex);
        pending = true;
    }
    pending_cv.notify_all();
}

// Hands out a copy, so the caller can use the text after the lock is gone.
std::optional<Frozen> WalShared::frozen() const {
    std::lock_guard lock(frozen_mutex_);
    return frozen_;
}

bool WalShared::freeze(std::string found_by, std::uint64_t problems) {
    // The test and the assignment share one lock, so when two threads freeze at once exactly one
    // gets true and its reason is kept. Nothing in this class lifts a freeze.
    std::lock_guard lock(frozen_mutex_);
    if (frozen_) return false;
    frozen_ = Frozen{std::move(found_by), problems};
    return true;
}

void WalShared::subtract_bytes(std::uint64_t covered) {
    std::uint64_t cur = journal_bytes.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so bytes added meanwhile by record_written are counted and
    // not overwritten. A plain subtraction could wrap: with 100 bytes held and 150 covered, the
    // result here is 0.
    while (!journal_bytes.compare_exchange_weak(cur, cur > covered ? cur - covered : 0, std::memory_order_relaxed)) {}
}

// ---- the segment file ----

dir::IoResult<void> WalSegmentFile::append(std::string_view bytes) {
    if (auto w = file_->write_all(bytes); !w) return std::unexpected(std::move(w.error()));
    return {};
}

dir::IoResult<void> WalSegmentFile::flush() {
    if (auto f = file_->flush(); !f) return std::unexpected(std::move(f.error()));
    return {};
}

dir::IoResult<void> WalSegmentFile::sync() {
    if (auto s = file_->sync(); !s) return std::unexpected(std::move(s.error()));
    return {};
}

dir::IoResult<void> WalSegmentFile::truncate(std::uint64_t length) {
    if (auto s = file_->set_len(length); !s) return std::unexpected(std::move(s.error()));
    return {};
}

// ---- the file set ----

std::expected<std::optional<NewSegment>, dir::IoError> StoreWalFiles::before_record(JournalFile& file,
                                                                                    std::uint64_t position,
                                                                                    std::uint64_t n) {
    // The refusals come before any file is touched and apply even when no new segment is due.
    if (shared_->closed.load())
        return std::unexpected(dir::IoError::with_message(dir::IoKind::Other, "the store is closed"));
    if (auto f = shared_->frozen())
        return std::unexpected(dir::IoError::with_message(
            dir::IoKind::Other,
            fmt::format("the store is read-only: {} found damage on disk ({} problem(s)) and its damage policy is "
                        "\"maintenance\"",
                        f->found_by, f->problems)));
    // Once set, this flag is not cleared again in this object, so each later record is refused as
    // well.
    if (segment_failure_)
        return std::unexpected(dir::IoError::with_message(
            dir::IoKind::Other, "an earlier WAL segment could not be started; reopen the store"));
    // When n equals current_, a new segment would get the current one's file name, so none is
    // started even if rotate is set. Otherwise only the position before the record counts: with a
    // limit of 1000, a record at position 1000 still goes into this segment and one at 1001 starts
    // the next, so a segment can end beyond the limit.
    if (n == current_ || (position <= segment_bytes_ && !shared_->rotate.load())) return std::nullopt;
    // The old segment must be durable before its successor exists. Otherwise a power cut could
    // leave a new segment behind one whose last records are gone.
    if (auto s = file.flush(); !s) return std::unexpected(s.error());
    if (auto s = file.sync(); !s) return std::unexpected(s.error());
    const store::DirPath path = root_.join(segment_name(n));
    auto created = create_segment(root_, lineage_, n);
    if (!created) {
        // EEXIST means the file was there before this call, so it is not this call's leftover and
        // must not be deleted.
        const bool exists = created.error().os_errno == EEXIST;
        if (!exists) {
            // A partial segment left behind would be taken for the next one; when it
            // cannot be removed, no record may be written before a reopen.
            auto kind = root_.dir().entry_kind(path.rel());
            // A failed lookup counts as "may exist", so removal is still tried. NotFound from the
            // removal is as good as success.
            if (!kind || kind->has_value()) {
                auto removed = root_.dir().remove_file(path.rel());
                if (!removed && removed.error().kind != dir::IoKind::NotFound) segment_failure_ = true;
            }
        }
        return std::unexpected(created.error());
    }
    // The new segment counts only once GRAPH names it: a segment GRAPH does not
    // know holds just its header, which every open accepts. Until that record is
    // written no record may go into it, and a failed record stops the journal.
    if (auto r = record_wal_head(root_, *graph_, n); !r) {
        // The segment file is left on disk. The in-memory GRAPH state already names n and a later
        // write of GRAPH can carry it; with the file removed, GRAPH would then name a missing
        // segment.
        segment_failure_ = true;
        return std::unexpected(dir::IoError::with_message(
            dir::IoKind::Other,
            fmt::format("recording the new WAL segment {} in GRAPH failed: {}", n, r.error().display())));
    }
    // These change only after every step has succeeded. If creating the segment failed and nothing
    // was left behind, current_ and rotate are as before and the next record tries again.
    current_ = n;
    shared_->rotate.store(false);
    return NewSegment{n, persist::wal::kHeaderBytes, std::make_unique<WalSegmentFile>(std::move(*created))};
}

void StoreWalFiles::record_written(std::uint64_t length) {
    // fetch_add returns the count before the addition, so length is added once more to get this
    // call's total. With a threshold of 1000, going from 900 by 200 gives 1100 and wakes the
    // waiters; later records wake them too until subtract_bytes lowers the count. A threshold of 0
    // turns this off.
    const std::uint64_t sum = shared_->journal_bytes.fetch_add(length) + length;
    if (shared_->threshold != 0 && sum >= shared_->threshold) shared_->wake();
}

std::optional<PersistError> StoreWalFiles::mark_written(const graph::Mark& mark) {
    const DirPath marks = root_.join(store::kMarksFile);
    // The marks file is a cache of the segments' mark records: without it every reader scans the
    // segments and the next open writes it again. An append would start one that lacks every
    // earlier mark, so a missing file stays missing.
    auto kind = root_.dir().entry_kind(marks.rel());
    // Only a lookup that succeeded and found nothing ends here. A failed lookup goes on as a
    // failed append, because a file lacking this mark may exist.
    if (kind && !kind->has_value()) return std::nullopt;
    store::Result<void> appended =
        kind ? append_mark(root_, mark)
             : store::Result<void>(std::unexpected(store::io_error("writing the marks file", kind.error())));
    if (appended) return std::nullopt;
    PersistError e = std::move(appended.error());
    // A marks file without this mark is worse than none, so it is dropped. Once the removal is
    // durable the append's own error is dropped too, and the caller sees success.
    auto removed = root_.dir().remove_file(marks.rel());
    if (!removed && removed.error().kind != dir::IoKind::NotFound) {
        // Left in place, it lacks this mark; an open adds back only the marks it replays, and after a
        // checkpoint this one is no longer among them.
        e.reason = fmt::format(
            "{}; removing the marks file failed too ({}): it lacks the mark '{}', which is in the WAL; once the "
            "marks file is removed the next open rebuilds it",
            e.reason, removed.error().display(), mark.name);
        return e;
    }
    // Until the directory is synced a power cut can bring the file back without this mark.
    if (auto synced = root_.dir().sync_dir(root_.rel()); !synced) {
        e.reason = fmt::format(
            "{}; the marks file was removed, but syncing the store directory failed ({}): after a power cut it may "
            "be back without the mark '{}', which is in the WAL",
            e.reason, synced.error().display(), mark.name);
        return e;
    }
    return std::nullopt;
}

// Success means the record is off the file. Otherwise the failure carries the cut's error and a
// flag: true when GRAPH now records where the segment must end, false when that could not be
// written either.
std::expected<void, DiscardFailure> StoreWalFiles::discard(JournalFile& file, std::uint64_t segment,
                                                           std::uint64_t start) {
    auto cut = file.truncate(start);
    if (cut) return {};
    const dir::IoError cut_error = std::move(cut.error());
    // Held over both the change and the write, as in record_wal_head, so the two cannot interleave
    // their updates of the shared GRAPH state.
    std::lock_guard lock(graph_->mutex);
    // The cut stays in memory even if the write below fails, so a later write of GRAPH can still
    // carry it.
    graph_->file.wal_cut = store::WalCut{segment, start};
    if (auto w = store::write_graph_file(root_, graph_->file); !w) {
        graph::events::emit(
            fmt::format("the refused WAL record at segment {}, offset {} could neither be cut off ({}) nor "
                        "recorded ({}); do not reopen the store before checking it",
                        segment, start, cut_error.display_short(), w.error().display()));
        return std::unexpected(DiscardFailure{cut_error, false});
    }
    return std::unexpected(DiscardFailure{cut_error, true});
}

// ---- segment routines ----

std::string segment_name(std::uint64_t first_commit) {
    return fmt::format("{}/{}{}", store::kWalDir, store::seq_name(first_commit), store::kWalSuffix);
}

std::expected<std::unique_ptr<dir::StoreFile>, dir::IoError> create_segment(const DirPath& root, value::Uuid lineage,
                                                                            std::uint64_t first_commit) {
    const DirPath path = root.join(segment_name(first_commit));
    persist::wal::WalHeader header{store::wide_id(lineage), first_commit, graph::clock_micros()};
    auto file = root.dir().create(path.rel(), true);
    if (!file) return std::unexpected(std::move(file.error()));
    auto fail = [&](const dir::IoError& e) -> std::expected<std::unique_ptr<dir::StoreFile>, dir::IoError> {
        // The handle is closed before the removal, since some systems refuse to delete an open
        // file.
        file->reset();
        // The removal's result is ignored in favour of the first error; before_record looks for a
        // leftover again.
        if (e.kind != dir::IoKind::AlreadyExists) (void)root.dir().remove_file(path.rel());
        return std::unexpected(e);
    };
    if (auto w = (*file)->write_all(header.encode()); !w) return fail(w.error());
    if (auto f = (*file)->flush(); !f) return fail(f.error());
    if (auto s = (*file)->sync(); !s) return fail(s.error());
    // Syncing the file does not make its directory entry durable; without this a power cut could
    // lose the whole segment. On failure the file stays in place, and before_record removes it.
    if (auto d = root.dir().sync_dir(root.join(store::kWalDir).rel()); !d)
        return std::unexpected(dir::IoError::with_message(
            dir::IoKind::Other, store::io_error("syncing a store directory", d.error()).display()));
    return std::move(*file);
}

Result<void> record_wal_head(const DirPath& root, store::SharedGraphFile& graph, std::uint64_t first_commit) {
    // The lock spans the comparison, the change and the write, so an older head cannot reach the
    // disk after a newer one.
    std::lock_guard lock(graph.mutex);
    if (graph.file.wal_head == first_commit) return {};
    graph.file.wal_head = first_commit;
    return store::write_graph_file(root, graph.file);
}

Result<std::unique_ptr<snapshot::ByteSource>> open_segment_reader(const DirPath& segment,
                                                                  std::optional<std::uint64_t> limit) {
    auto reader = segment.dir().open_read(segment.rel());
    if (!reader) return std::unexpected(store::io_error("opening a WAL segment", reader.error()));
    return std::unique_ptr<snapshot::ByteSource>(
        std::make_unique<snapshot::StoreFileSource>(std::move(*reader), limit));
}

// Compares file names, lengths, headers and GRAPH's newest segment without reading a record.
// Without newest, only the comparison of header and name remains.
std::vector<Problem> wal_set_problems(const DirPath& root,
                                      const std::vector<std::pair<std::uint64_t, DirPath>>& segments,
                                      std::optional<std::uint64_t> newest) {
    std::vector<Problem> problems;
    bool newest_found = false;
    for (const auto& [f, path] : segments) {
        if (newest && f == *newest) newest_found = true;
        auto len = root.dir().file_len(path.rel());
        const std::uint64_t length = len ? *len : 0;
        if (length >= persist::wal::kHeaderBytes) {
            auto head = root.dir().read_range(path.rel(), 0, persist::wal::kHeaderBytes);
            // A header that cannot be read or decoded adds no problem here; only one that decodes
            // and names another commit does.
            if (!head) continue;
            auto h = persist::wal::WalHeader::decode(
                std::span(reinterpret_cast<const std::uint8_t*>(head->data()), head->size()));
            if (!h) continue;
            if (h->first_commit != f)
                problems.push_back(
                    {path.rel(), fmt::format("its header names first commit {}, its file name {}: the file "
                                             "holds another segment's bytes, its own records are lost",
                                             h->first_commit, f)});
        } else if (newest && f <= *newest) {
            // GRAPH names a segment only after its header is durable, so a short file at or below
            // newest has lost data. A later one may be a start that was cut short: with newest
            // 500, a short segment 900 is passed over.
            problems.push_back(
                {path.rel(), fmt::format("the segment is shorter than its header ({} bytes), but it was "
                                         "started and made durable before (GRAPH records segment {} as the "
                                         "newest): its records are lost",
                                         length, *newest)});
        }
    }
    // Only the newest segment is looked for by name; a gap among the older ones adds nothing here.
    if (newest && !newest_found)
        problems.push_back(
            {segment_name(*newest), fmt::format("the newest WAL segment GRAPH records (first commit {}) is "
                                                "missing: the commits from {} on are lost",
                                                *newest, *newest)});
    return problems;
}

}  // namespace marrowvine::persist::store::wal
