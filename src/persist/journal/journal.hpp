// The write-ahead journal of a graph: registered as the graph's journal hook, it
// writes every commit as a record (and syncs it, by its durability) before the
// commit becomes visible, writes mark and checkpoint records, cuts a refused
// record off again and poisons itself after a failed write or sync.
//
// It writes through a JournalWriter with a sync step: a standalone journal file
// (FileWriter, over the FileCalls seam) or a store's WAL segment writer, whose
// optional JournalFiles starts new segments and cuts refused records.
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
#include "persist/journal/wal.hpp"
#include "persist/persist_error.hpp"

namespace marrowvine::persist::journal {

// An I/O failure: an errno, or (code 0) a message of its own.
struct IoFailure {
  int code = 0;
  std::string message;
  std::string text() const;
  static IoFailure from_errno(int code) { return IoFailure{code, {}}; }
  static IoFailure other(std::string message) { return IoFailure{0, std::move(message)}; }
};
using IoResult = std::expected<void, IoFailure>;

// The file calls of a standalone journal. Tests replace them to fail any one call.
// Each returns 0 or an errno.
class FileCalls {
 public:
  virtual ~FileCalls() = default;
  // Bytes written (0 is a short write the caller reports), or an errno.
  virtual std::expected<std::size_t, int> pwrite(int fd, const char* data, std::size_t size, std::uint64_t offset);
  virtual int fdatasync(int fd);
  virtual int fsync(int fd);
  virtual int ftruncate(int fd, std::uint64_t length);
  // Opens the directory, fsyncs it and closes it.
  virtual int sync_directory(const std::string& dir);
  static std::shared_ptr<FileCalls> system();
};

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

// Where a journal's records go.
class JournalWriter {
 public:
  virtual ~JournalWriter() = default;
  // Writes the whole record that begins at `position` (the journal's byte count); a store's
  // writer appends and flushes.
  virtual IoResult write_record(std::uint64_t position, std::string_view bytes) = 0;
};

// The sync step makes the writer's bytes durable; the cut step (standalone files) removes a
// refused record [start, end) again.
using SyncStep = std::function<IoResult(JournalWriter&)>;
struct CutFailure {
  IoFailure cut;
  // A file whose cut failed is blanked instead: zeros over the record read as the journal's end.
  bool blanked = false;
  std::optional<IoFailure> blank;
};
using CutStep = std::function<std::expected<void, CutFailure>(JournalWriter&, std::uint64_t start, std::uint64_t end)>;

// A store's optional failure switches (its options'), shared with whoever sets them: a set
// fsync switch fails every sync step, a set truncate switch every cut, each without touching
// the file.
struct FailureSwitches {
  std::atomic<bool> fsync{false};
  std::atomic<bool> truncate{false};
};
// The sync step that tests the fsync switch before it runs `inner`.
SyncStep switched_sync(std::shared_ptr<const FailureSwitches> switches, SyncStep inner);
// The truncate switch's verdict for a cut about to run.
IoResult truncate_switch(const FailureSwitches* switches);

// A store's WAL file set.
struct NewSegment {
  std::uint64_t first_commit = 0;
  std::uint64_t position = 0;
};
struct DiscardFailure {
  IoFailure cut;
  bool recorded = false;  // the refused record's place is recorded, so recovery never replays it
};
class JournalFiles {
 public:
  virtual ~JournalFiles() = default;
  virtual std::expected<std::optional<NewSegment>, IoFailure> before_record(JournalWriter& writer,
                                                                           std::uint64_t position,
                                                                           std::uint64_t next_commit) = 0;
  virtual void record_written(std::uint64_t length) = 0;
  virtual void mark_written(const graph::Mark& mark) = 0;
  // Cuts the refused record off; when that fails, records its place so that recovery skips it
  // and says whether that worked.
  virtual std::expected<void, DiscardFailure> discard(JournalWriter& writer, std::uint64_t segment,
                                                      std::uint64_t start) = 0;
};

// A standalone journal file: positioned writes through FileCalls at base + position.
class FileWriter final : public JournalWriter {
 public:
  FileWriter(int fd, std::shared_ptr<FileCalls> calls, std::uint64_t base)
      : fd_(fd), calls_(std::move(calls)), base_(base) {}
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  IoResult write_record(std::uint64_t position, std::string_view bytes) override;
  IoResult sync_data();
  // Sets the length to base + start and syncs; on failure writes zeros over [start, end) and syncs.
  std::expected<void, CutFailure> cut(std::uint64_t start, std::uint64_t end);
  int fd() const noexcept { return fd_; }
  FileCalls& calls() noexcept { return *calls_; }

 private:
  int fd_ = -1;
  std::shared_ptr<FileCalls> calls_;
  std::uint64_t base_ = 0;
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
  Journal(std::unique_ptr<JournalWriter> writer, Durability durability);
  ~Journal() override;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Over an open standalone journal file: the cut base is the file's length now.
  static std::unique_ptr<Journal> for_file(int fd, Durability durability,
                                           std::shared_ptr<FileCalls> calls = FileCalls::system());

  void set_sync_step(SyncStep step) { sync_step_ = std::move(step); }
  void set_cut_step(CutStep step) { cut_step_ = std::move(step); }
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
  std::unique_ptr<JournalWriter> writer_;
  SyncStep sync_step_;
  absl::flat_hash_set<std::string> mark_names_;
  std::shared_ptr<DurableEnd> durable_;
  CutStep cut_step_;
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
