// The write-ahead journal of a graph: registered as the graph's journal hook, it
// writes every commit as a record (and syncs it, by its durability) before the
// commit becomes visible, writes mark and checkpoint records, cuts a refused
// record off again and poisons itself after a failed write or sync.
//
// It writes through a JournalFile: a standalone journal file (over the
// dir::FsOps seam) or a store's current WAL segment, whose optional
// JournalFiles starts new segments and cuts refused records.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "absl/container/flat_hash_set.h"
#include "graph/hooks.hpp"
#include "persist/dir/store_dir.hpp"
#include "persist/journal/wal.hpp"
#include "persist/persist_error.hpp"

namespace marrowvine::persist::journal {

struct Durability {
    enum class Mode : std::uint8_t { EveryCommit, Interval, Os };
    Mode mode = Mode::EveryCommit;
    std::chrono::nanoseconds interval{0};

    static Durability every_commit() { return {}; }
    static Durability os() { return {Mode::Os, {}}; }
    static Durability every(std::chrono::nanoseconds interval) { return {Mode::Interval, interval}; }
};

// What is durable: every record up to `position` in the file of `segment`, every commit up to `commit`.
// Written by the journal only; read from any thread without a lock.
class DurableEnd {
 public:
    struct Value {
        std::uint64_t segment = 0;
        std::uint64_t position = 0;
        std::uint64_t commit = 0;
        friend bool operator==(const Value&, const Value&) = default;
    };
    void advance(std::uint64_t segment, std::uint64_t position, std::uint64_t commit) noexcept;
    Value read() const noexcept;

 private:
    std::atomic<std::uint64_t> seq_{0};
    std::atomic<std::uint64_t> segment_{0};
    std::atomic<std::uint64_t> position_{0};
    std::atomic<std::uint64_t> commit_{0};
};

// The file a journal's records go to. Every journal writes through this alone, so a
// fault-injecting file system under it sees each of its calls.
class JournalFile {
 public:
    virtual ~JournalFile() = default;
    // Writes all of `bytes` after what was written before.
    virtual dir::IoResult<void> append(std::string_view bytes) = 0;
    // Hands what is buffered to the operating system.
    virtual dir::IoResult<void> flush() = 0;
    // Makes everything appended so far durable.
    virtual dir::IoResult<void> sync() = 0;
    // Gives the file the length `length` and makes that durable; the next append goes at
    // `length`. A journal without a file set blanks a record it could not cut with zeros
    // appended after a failed truncate, so its file must go on at `length` then too.
    virtual dir::IoResult<void> truncate(std::uint64_t length) = 0;
};

// A standalone file's cut of a refused record that failed.
struct CutFailure {
    dir::IoError cut;
    // A file whose cut failed is blanked instead: zeros over the record read as the journal's end.
    bool blanked = false;
    std::optional<dir::IoError> blank;
};

// A store's WAL file set.
struct NewSegment {
    std::uint64_t first_commit = 0;
    std::uint64_t position = 0;
    std::unique_ptr<JournalFile> file;  // the journal writes on in this one
};
struct DiscardFailure {
    dir::IoError cut;
    bool recorded = false;  // the refused record's place is recorded, so recovery never replays it
};
class JournalFiles {
 public:
    virtual ~JournalFiles() = default;
    virtual std::expected<std::optional<NewSegment>, dir::IoError> before_record(JournalFile& file,
                                                                                 std::uint64_t position,
                                                                                 std::uint64_t next_commit) = 0;
    virtual void record_written(std::uint64_t length) = 0;
    // Brings the file set's other records of marks up to date with a mark just written; a failure
    // that leaves them out of line with the journal is returned (the mark itself is written).
    virtual std::optional<PersistError> mark_written(const graph::Mark& mark) = 0;
    // Cuts the refused record off; when that fails, records its place so that recovery skips it
    // and says whether that worked.
    virtual std::expected<void, DiscardFailure> discard(JournalFile& file, std::uint64_t segment,
                                                        std::uint64_t start) = 0;
};

// A text error for refusals that are not persistence failures (a duplicate mark name).
class TextError final : public error::DynError {
 public:
    explicit TextError(std::string text) : text_(std::move(text)) {}
    std::string message() const override { return text_; }

 private:
    std::string text_;
};

class Journal final : public graph::JournalHook {
 public:
    Journal(std::unique_ptr<JournalFile> file, Durability durability);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void set_files(std::unique_ptr<JournalFiles> files) { files_ = std::move(files); }
    void set_compression(bool on) { compress_ = on; }
    void set_mark_names(absl::flat_hash_set<std::string> names) { mark_names_ = std::move(names); }
    // Places the journal: where the next record goes, the file it is in and the last commit
    // it holds; the last sync becomes now and that position is published as durable.
    void set_position(std::uint64_t position, std::uint64_t segment, std::uint64_t last_commit);

    std::shared_ptr<DurableEnd> durable_end() const { return durable_; }
    bool poisoned() const;
    std::optional<std::string> poison_reason() const;
    std::uint64_t position() const;

    // CommitHook / JournalHook.
    std::string name() const override { return "journal"; }
    error::BoxedDynError before_commit(const graph::ChangeSet& change_set) override;
    error::BoxedDynError record_mark(const graph::Mark& mark) override;
    error::BoxedDynError record_checkpoint(std::uint64_t commit_seq, std::uint64_t time) override;
    error::BoxedDynError sync_now() override;
    // The same two as the persistence failures they are, for the store that owns the journal.
    std::optional<PersistError> checkpoint(std::uint64_t commit_seq, std::uint64_t time);
    std::optional<PersistError> sync();

 private:
    using Clock = std::chrono::steady_clock;

    std::expected<void, PersistError> append(std::uint64_t durable_commit, std::uint64_t next_commit);
    PersistError refuse(std::uint64_t start, std::uint64_t end, std::string reason);
    dir::IoResult<void> write(std::string_view bytes);
    dir::IoResult<void> sync_file();
    std::expected<void, CutFailure> cut(std::uint64_t start, std::uint64_t end);
    PersistError poison(std::string reason);
    void publish(std::uint64_t commit) { durable_->advance(segment_, position_, commit); }
    template <class F>
    auto guarded(const char* activity, F&& work) -> decltype(work());
    void wake_idle_sync();
    void idle_sync_loop();

    mutable std::mutex mutex_;
    std::optional<std::uint64_t> record_start_;
    std::string buffer_;
    std::optional<std::string> poison_;
    std::optional<Clock::time_point> last_sync_;
    Durability durability_;
    std::unique_ptr<JournalFile> file_;
    absl::flat_hash_set<std::string> mark_names_;
    std::shared_ptr<DurableEnd> durable_;
    std::uint64_t position_ = 0;
    std::uint64_t segment_ = 0;
    std::uint64_t last_commit_ = 0;
    std::unique_ptr<JournalFiles> files_;
    bool compress_ = true;

    // Interval durability: records written but not synced yet, and the thread that syncs them
    // once the interval has run out, so an idle journal does not hold them indefinitely.
    bool unsynced_ = false;
    std::uint64_t unsynced_commit_ = 0;
    bool stop_ = false;
    std::condition_variable idle_cv_;
    std::thread idle_thread_;
};

}  // namespace marrowvine::persist::journal
