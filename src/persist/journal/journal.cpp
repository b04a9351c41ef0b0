/*
 * Appends commit, mark and checkpoint records to a journal file, syncs them as the durability mode
 * asks, and publishes the durable end for readers that take no lock. Each record is framed into
 * buffer_ and written by append() while guarded() holds the mutex. If writing or syncing it fails,
 * refuse() tries to take the record out again and poisons the journal, after which append() turns
 * down further records. In Interval mode a background thread, started on first need, syncs what no
 * later commit has synced.
 */
#include "persist/journal/journal.hpp"

#include <fmt/format.h>

#include "graph/events.hpp"

namespace marrowvine::persist::journal {

// ---- durable end ----

void DurableEnd::advance(std::uint64_t segment, std::uint64_t position, std::uint64_t commit) noexcept {
    // An odd sequence number marks an update in progress: from 4 it goes to 5, the three values
    // are stored, and it goes to 6. Two writers at once would make the number even in mid-update,
    // so calls must be serialized.
    seq_.fetch_add(1, std::memory_order_acq_rel);
    segment_.store(segment, std::memory_order_relaxed);
    position_.store(position, std::memory_order_relaxed);
    commit_.store(commit, std::memory_order_relaxed);
    seq_.fetch_add(1, std::memory_order_release);
}

DurableEnd::Value DurableEnd::read() const noexcept {
    for (;;) {
        const std::uint64_t before = seq_.load(std::memory_order_acquire);
        if (before & 1) continue;
        Value v{segment_.load(std::memory_order_relaxed), position_.load(std::memory_order_relaxed),
                commit_.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        // An unchanged number means that no update ran between the two loads, so the three values
        // belong together; otherwise they are read again.
        if (seq_.load(std::memory_order_relaxed) == before) return v;
    }
}

// ---- journal ----

Journal::Journal(std::unique_ptr<JournalFile> file, Durability durability)
    : durability_(durability), file_(std::move(file)), durable_(std::make_shared<DurableEnd>()) {}

Journal::~Journal() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the idle thread cannot test stop_, miss the change and then
        // go to sleep.
        stop_ = true;
    }
    idle_cv_.notify_all();
    // The join comes after the lock is released, because the idle thread needs the mutex to wake
    // up and leave its loop.
    if (idle_thread_.joinable()) idle_thread_.join();
}

// A record is whole once the file has it: a store's segment flushes after each one.
dir::IoResult<void> Journal::write(std::string_view bytes) {
    if (auto a = file_->append(bytes); !a) return a;
    return file_->flush();
}

dir::IoResult<void> Journal::sync_file() {
    if (auto f = file_->flush(); !f) return f;
    return file_->sync();
}

// The returned failure keeps the truncate error in `cut`. `blanked` becomes true only once the
// zeros are written and synced; if either step fails, its error goes into `blank`.
std::expected<void, CutFailure> Journal::cut(std::uint64_t start, std::uint64_t end) {
    auto t = file_->truncate(start);
    if (t) return {};
    // The refused record must not be replayed: overwrite it with zeros, which a reader takes for the
    // journal's end (nothing is appended after it, the journal is poisoned).
    CutFailure failure{std::move(t.error()), false, std::nullopt};
    const std::string zeros(static_cast<std::size_t>(end - start), '\0');
    if (auto w = write(zeros); !w) {
        failure.blank = w.error();
    } else if (auto s = sync_file(); !s) {
        failure.blank = s.error();
    } else {
        failure.blanked = true;
    }
    return std::unexpected(std::move(failure));
}

void Journal::set_position(std::uint64_t position, std::uint64_t segment, std::uint64_t last_commit) {
    std::lock_guard lock(mutex_);
    position_ = position;
    segment_ = segment;
    last_commit_ = last_commit;
    // Counts as a sync, so in Interval mode the first record comes due one interval from here.
    last_sync_ = Clock::now();
    publish(last_commit_);
}

bool Journal::poisoned() const {
    std::lock_guard lock(mutex_);
    return poison_.has_value();
}

std::optional<std::string> Journal::poison_reason() const {
    std::lock_guard lock(mutex_);
    return poison_;
}

std::uint64_t Journal::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

// The caller holds the mutex. Clearing unsynced_ goes with the idle loop, which makes no further
// sync attempt on a poisoned journal.
PersistError Journal::poison(std::string reason) {
    poison_ = reason;
    unsynced_ = false;
    return PersistError::poisoned(std::move(reason));
}

// Takes the record between `start` and `end` out of the journal and poisons it whatever the
// outcome; the reason tells how far the removal got. The caller holds the mutex.
PersistError Journal::refuse(std::uint64_t start, std::uint64_t end, std::string reason) {
    // Cleared first: should something below throw, guarded() then only poisons and does not come
    // back here for the same record.
    record_start_.reset();
    std::optional<std::expected<void, DiscardFailure>> discarded;
    std::optional<std::expected<void, CutFailure>> cut;
    // An exception from the removal is turned into an ordinary failure of the path that was taken,
    // so the journal still ends up poisoned with a reason.
    auto panicked = [&](std::string text) {
        const dir::IoError f =
            dir::IoError::with_message(dir::IoKind::Other, fmt::format("the cut panicked: {}", text));
        if (files_)
            discarded = std::unexpected(DiscardFailure{f, false});
        else
            cut = std::unexpected(CutFailure{f, false, std::nullopt});
    };
    try {
        if (files_) {
            discarded = files_->discard(*file_, segment_, start);
        } else {
            cut = this->cut(start, end);
        }
    } catch (const std::exception& e) {
        panicked(e.what());
    } catch (...) {
        panicked("(no message)");
    }
    // Exactly one of the two optionals is set here, depending on whether files_ is present.
    const bool cut_ok = (discarded && *discarded) || (cut && *cut);
    if (cut_ok) {
        // last_commit_ has not moved for a refused commit. If commit 8 was refused at 500 to 620,
        // the position returns to 500 and the durable end names 500 and commit 7.
        position_ = start;
        durable_->advance(segment_, start, last_commit_);
        reason = fmt::format("{} (the refused record was cut off again)", reason);
    } else if (discarded) {
        const DiscardFailure& f = discarded->error();
        if (f.recorded) {
            reason = fmt::format(
                "{}; cutting the refused record off failed too ({}), its position is recorded so a "
                "recovery never replays it",
                reason, f.cut.display_short());
        } else {
            reason = fmt::format(
                "{}; cutting the refused record off failed too ({}) and its position could not be "
                "recorded: a recovery may replay that commit although it was refused",
                reason, f.cut.display_short());
        }
    } else if (cut) {
        const CutFailure& f = cut->error();
        if (f.blanked) {
            reason = fmt::format(
                "{}; cutting the refused record off failed too ({}), so it was overwritten with zeros, "
                "which a recovery reads as the end of the journal",
                reason, f.cut.display_short());
        } else {
            reason = fmt::format(
                "{}; cutting the refused record off failed too ({}) and overwriting it with zeros failed "
                "as well ({}): the journal file may still hold the refused record, and a recovery from it "
                "would replay that commit although it was refused",
                reason, f.cut.display_short(), f.blank ? f.blank->display_short() : std::string("not tried"));
        }
    }
    return poison(std::move(reason));
}

// The caller holds the mutex and has framed one whole record into buffer_. `durable_commit` is the
// commit to publish once the record counts as durable, and `next_commit` is passed on for a
// segment that may have to be started first.
std::expected<void, PersistError> Journal::append(std::uint64_t durable_commit, std::uint64_t next_commit) {
    if (poison_) return std::unexpected(PersistError::poisoned(*poison_));
    if (files_) {
        auto started = files_->before_record(*file_, position_, next_commit);
        // Nothing of the record is written yet, so this failure leaves the journal unpoisoned.
        if (!started)
            return std::unexpected(
                PersistError::io_while("starting the next journal segment", started.error().display_short()));
        if (*started) {
            // File, segment and position change together, before `start` is taken, so the record's
            // offsets refer to the new file.
            file_ = std::move((*started)->file);
            segment_ = (*started)->first_commit;
            position_ = (*started)->position;
            last_sync_ = Clock::now();
            publish(last_commit_);
        }
    }
    const std::uint64_t start = position_;
    // From here until the reset below, an exception makes guarded() remove the record as well as
    // poison the journal.
    record_start_ = start;
    const std::uint64_t end = start + buffer_.size();
    // A mark or checkpoint may name an older commit; the larger number keeps the published commit
    // from going back. With last_commit_ at 9 and a mark for commit 7, d is 9.
    const std::uint64_t d = std::max(durable_commit, last_commit_);
    if (auto w = write(buffer_); !w)
        return std::unexpected(
            refuse(start, end, fmt::format("writing a journal record failed: {}", w.error().display_short())));
    position_ = end;
    bool sync_due = false;
    switch (durability_.mode) {
        case Durability::Mode::EveryCommit: sync_due = true; break;
        case Durability::Mode::Interval:
            // With an interval of 100 ms and a sync at 0, records at 30 and 60 ms stay unsynced
            // and one at 100 ms is due. Its sync covers the earlier ones in the same file too.
            sync_due = !last_sync_ || Clock::now() - *last_sync_ >= durability_.interval;
            break;
        case Durability::Mode::Os: break;
    }
    if (sync_due) {
        if (auto s = sync_file(); !s) {
            position_ = start;
            return std::unexpected(
                refuse(start, end, fmt::format("syncing the journal failed: {}", s.error().display_short())));
        }
        last_sync_ = Clock::now();
        unsynced_ = false;
        publish(d);
    } else if (durability_.mode == Durability::Mode::Os) {
        // In Os mode the end is published once the file has taken the record, without a sync.
        publish(d);
    } else {
        // Only the first unsynced record wakes the idle syncer: its deadline moves with syncs alone.
        const bool first = !unsynced_;
        unsynced_ = true;
        unsynced_commit_ = d;
        if (first) wake_idle_sync();
    }
    // The record is accepted now. An exception from record_written() therefore poisons the journal
    // but does not cut the record off.
    record_start_.reset();
    if (files_) files_->record_written(end - start);
    return {};
}

// Called with the mutex held, so a freshly started thread waits at its lock until the current
// record is done. Journals that never leave a record unsynced start no thread.
void Journal::wake_idle_sync() {
    if (!idle_thread_.joinable()) {
        try {
            idle_thread_ = std::thread([this] { idle_sync_loop(); });
        } catch (const std::system_error&) {
            // No thread: the records stay unsynced until the next due commit or sync_now.
            return;
        }
    }
    idle_cv_.notify_all();
}

// Holds the mutex except while waiting, so a sync here keeps commits out until it is done. After
// each wait all conditions are tested again, because a commit may have synced meanwhile and moved
// the deadline.
void Journal::idle_sync_loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!unsynced_ || poison_) {
            idle_cv_.wait(lock);
            continue;
        }
        const Clock::time_point due = last_sync_ ? *last_sync_ + durability_.interval : Clock::now();
        if (Clock::now() < due) {
            idle_cv_.wait_until(lock, due);
            continue;
        }
        if (auto s = sync_file(); !s) {
            const std::string reason = fmt::format("syncing the journal failed: {}", s.error().display_short());
            // No caller is waiting for this error, so it is emitted as an event; the next append()
            // reports the poison.
            graph::events::emit(reason);
            poison(reason);
            continue;
        }
        last_sync_ = Clock::now();
        unsynced_ = false;
        // The larger number keeps the published commit from falling behind last_commit_.
        publish(std::max(unsynced_commit_, last_commit_));
    }
}

namespace {
std::string panic_text(std::exception_ptr p) {
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "(no message)";
    }
}
}  // namespace

// Runs `work` under the mutex, which is not taken again inside; append(), refuse() and poison()
// rely on that. An exception poisons the journal and is then thrown on to the caller.
template <class F>
auto Journal::guarded(const char* activity, F&& work) -> decltype(work()) {
    std::lock_guard lock(mutex_);
    try {
        return work();
    } catch (...) {
        const std::string text = fmt::format("a panic while {}: {}", activity, panic_text(std::current_exception()));
        graph::events::emit(text);
        // A set start means that part of a record may be in the file, so it has to be removed;
        // otherwise there is nothing to cut.
        if (record_start_) {
            const std::uint64_t start = *record_start_;
            refuse(start, start + buffer_.size(), text);
        } else {
            poison(text);
        }
        throw;
    }
}

// A null result means the commit is recorded. A framing error is returned without poisoning, since
// the file was not touched.
error::BoxedDynError Journal::before_commit(const graph::ChangeSet& cs) {
    return guarded("writing a commit record", [&]() -> error::BoxedDynError {
        if (poison_) return std::make_unique<BoxedError>(PersistError::poisoned(*poison_));
        // Drops a start left over from earlier work, so an exception during framing cannot cut at
        // an old position.
        record_start_.reset();
        buffer_.clear();
        if (auto f = wal::frame_commit(buffer_, cs, compress_); !f)
            return std::make_unique<BoxedError>(std::move(f.error()));
        if (auto a = append(cs.commit_seq, cs.commit_seq); !a)
            return std::make_unique<BoxedError>(std::move(a.error()));
        // Moves only after append() succeeded, so a refused commit is never counted as the last
        // one.
        last_commit_ = cs.commit_seq;
        return nullptr;
    });
}

error::BoxedDynError Journal::record_mark(const graph::Mark& mark) {
    return guarded("writing a mark record", [&]() -> error::BoxedDynError {
        // Tested before anything is written; the name is entered only after the record is in, so a
        // mark that failed to append does not occupy it.
        if (mark_names_.contains(mark.name))
            return std::make_unique<TextError>(fmt::format("the mark '{}' already exists in this journal", mark.name));
        record_start_.reset();
        buffer_.clear();
        if (auto f = wal::frame_record(buffer_, wal::kRecordMark, mark.commit_seq, wal::encode_mark(mark)); !f)
            return std::make_unique<BoxedError>(std::move(f.error()));
        // Stays at the maximum, where adding 1 would wrap to 0. With last_commit_ at 7 this gives
        // 8.
        const std::uint64_t next = last_commit_ == UINT64_MAX ? UINT64_MAX : last_commit_ + 1;
        if (auto a = append(mark.commit_seq, next); !a) return std::make_unique<BoxedError>(std::move(a.error()));
        mark_names_.insert(mark.name);
        if (files_)
            if (auto e = files_->mark_written(mark)) return std::make_unique<BoxedError>(std::move(*e));
        return nullptr;
    });
}

// Takes no lock of its own: checkpoint() locks through guarded(), and locking the mutex twice in
// one thread is not allowed. The same holds for sync_now().
error::BoxedDynError Journal::record_checkpoint(std::uint64_t commit_seq, std::uint64_t time) {
    if (auto e = checkpoint(commit_seq, time)) return std::make_unique<BoxedError>(std::move(*e));
    return nullptr;
}

error::BoxedDynError Journal::sync_now() {
    if (auto e = sync()) return std::make_unique<BoxedError>(std::move(*e));
    return nullptr;
}

// Leaves last_commit_ as it is, since a checkpoint is not a commit; a segment started for it is
// given the number that follows last_commit_.
std::optional<PersistError> Journal::checkpoint(std::uint64_t commit_seq, std::uint64_t time) {
    return guarded("writing a checkpoint record", [&]() -> std::optional<PersistError> {
        record_start_.reset();
        buffer_.clear();
        if (auto f = wal::frame_record(buffer_, wal::kRecordCheckpoint, commit_seq,
                                       wal::encode_checkpoint(commit_seq, static_cast<std::int64_t>(time)));
            !f)
            return std::move(f.error());
        const std::uint64_t next = last_commit_ == UINT64_MAX ? UINT64_MAX : last_commit_ + 1;
        if (auto a = append(commit_seq, next); !a) return std::move(a.error());
        return std::nullopt;
    });
}

// Syncs at once in whichever durability mode. On failure it poisons without cutting, because the
// records in the file were already accepted.
std::optional<PersistError> Journal::sync() {
    return guarded("syncing the journal", [&]() -> std::optional<PersistError> {
        record_start_.reset();
        if (poison_) return PersistError::poisoned(*poison_);
        if (auto s = sync_file(); !s)
            return poison(fmt::format("syncing the journal failed: {}", s.error().display_short()));
        last_sync_ = Clock::now();
        unsynced_ = false;
        publish(last_commit_);
        return std::nullopt;
    });
}

}  // namespace marrowvine::persist::journal
