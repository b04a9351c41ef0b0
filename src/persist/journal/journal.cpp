#include "persist/journal/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "graph/events.hpp"

namespace marrowvine::persist::journal {

std::string IoFailure::text() const {
  if (code == 0) return message;
  std::string os = std::strerror(code);
  return message.empty() ? os : fmt::format("{}: {}", message, os);
}

// ---- file calls ----

std::expected<std::size_t, int> FileCalls::pwrite(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
  if (n < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(n);
}
int FileCalls::fdatasync(int fd) { return ::fdatasync(fd) == 0 ? 0 : errno; }
int FileCalls::fsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }
int FileCalls::ftruncate(int fd, std::uint64_t length) {
  return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}
int FileCalls::sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}
std::shared_ptr<FileCalls> FileCalls::system() {
  static const auto calls = std::make_shared<FileCalls>();
  return calls;
}

// ---- failure switches ----

SyncStep switched_sync(std::shared_ptr<const FailureSwitches> switches, SyncStep inner) {
  return [switches = std::move(switches), inner = std::move(inner)](JournalWriter& w) -> IoResult {
    if (switches && switches->fsync.load(std::memory_order_acquire))
      return std::unexpected(IoFailure::other("injected fsync failure"));
    return inner(w);
  };
}

IoResult truncate_switch(const FailureSwitches* switches) {
  if (switches && switches->truncate.load(std::memory_order_acquire))
    return std::unexpected(IoFailure::other("injected truncate failure"));
  return {};
}

// ---- durable end ----

void DurableEnd::advance(std::uint64_t segment, std::uint64_t position, std::uint64_t commit) noexcept {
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
    if (seq_.load(std::memory_order_relaxed) == before) return v;
  }
}

// ---- file writer ----

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult FileWriter::write_record(std::uint64_t position, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = calls_->pwrite(fd_, bytes.data() + done, bytes.size() - done, base_ + position + done);
    if (!n) {
      if (n.error() == EINTR) continue;
      return std::unexpected(IoFailure::from_errno(n.error()));
    }
    if (*n == 0) return std::unexpected(IoFailure::other("failed to write whole buffer"));
    done += *n;
  }
  return {};
}

IoResult FileWriter::sync_data() {
  if (int rc = calls_->fdatasync(fd_); rc != 0) return std::unexpected(IoFailure::from_errno(rc));
  return {};
}

std::expected<void, CutFailure> FileWriter::cut(std::uint64_t start, std::uint64_t end) {
  int rc = calls_->ftruncate(fd_, base_ + start);
  if (rc == 0) rc = calls_->fsync(fd_);
  if (rc == 0) return {};
  // The refused record must not be replayed: overwrite it with zeros, which a reader takes for the
  // journal's end (nothing is appended after it, the journal is poisoned).
  CutFailure failure{IoFailure::from_errno(rc), false, std::nullopt};
  const std::string zeros(static_cast<std::size_t>(end - start), '\0');
  if (auto w = write_record(start, zeros); !w) {
    failure.blank = w.error();
  } else if (auto s = sync_data(); !s) {
    failure.blank = s.error();
  } else {
    failure.blanked = true;
  }
  return std::unexpected(std::move(failure));
}

// ---- journal ----

Journal::Journal(std::unique_ptr<JournalWriter> writer, Durability durability)
    : durability_(durability), writer_(std::move(writer)), durable_(std::make_shared<DurableEnd>()) {
  sync_step_ = [](JournalWriter&) -> IoResult { return {}; };
}

Journal::~Journal() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  idle_cv_.notify_all();
  if (idle_thread_.joinable()) idle_thread_.join();
}

std::unique_ptr<Journal> Journal::for_file(int fd, Durability durability, std::shared_ptr<FileCalls> calls) {
  struct stat st{};
  const std::uint64_t base = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  auto journal = std::make_unique<Journal>(std::make_unique<FileWriter>(fd, std::move(calls), base), durability);
  journal->set_sync_step([](JournalWriter& w) { return static_cast<FileWriter&>(w).sync_data(); });
  journal->set_cut_step([](JournalWriter& w, std::uint64_t start, std::uint64_t end) {
    return static_cast<FileWriter&>(w).cut(start, end);
  });
  return journal;
}

void Journal::set_position(std::uint64_t position, std::uint64_t segment, std::uint64_t last_commit) {
  std::lock_guard lock(mutex_);
  position_ = position;
  segment_ = segment;
  last_commit_ = last_commit;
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

PersistError Journal::poison(std::string reason) {
  poison_ = reason;
  unsynced_ = false;
  return PersistError::poisoned(std::move(reason));
}

PersistError Journal::refuse(std::uint64_t start, std::uint64_t end, std::string reason) {
  record_start_.reset();
  std::optional<std::expected<void, DiscardFailure>> discarded;
  std::optional<std::expected<void, CutFailure>> cut;
  auto panicked = [&](std::string text) {
    const IoFailure f = IoFailure::other(fmt::format("the cut panicked: {}", text));
    if (files_) discarded = std::unexpected(DiscardFailure{f, false});
    else cut = std::unexpected(CutFailure{f, false, std::nullopt});
  };
  try {
    if (files_) {
      discarded = files_->discard(*writer_, segment_, start);
    } else if (cut_step_) {
      cut = cut_step_(*writer_, start, end);
    }
  } catch (const std::exception& e) {
    panicked(e.what());
  } catch (...) {
    panicked("(no message)");
  }
  const bool cut_ok = (discarded && *discarded) || (cut && *cut);
  if (cut_ok) {
    position_ = start;
    durable_->advance(segment_, start, last_commit_);
    reason = fmt::format("{} (the refused record was cut off again)", reason);
  } else if (discarded) {
    const DiscardFailure& f = discarded->error();
    if (f.recorded) {
      reason = fmt::format("{}; cutting the refused record off failed too ({}), its position is recorded so a "
                           "recovery never replays it",
                           reason, f.cut.text());
    } else {
      reason = fmt::format("{}; cutting the refused record off failed too ({}) and its position could not be "
                           "recorded: a recovery may replay that commit although it was refused",
                           reason, f.cut.text());
    }
  } else if (cut) {
    const CutFailure& f = cut->error();
    if (f.blanked) {
      reason = fmt::format("{}; cutting the refused record off failed too ({}), so it was overwritten with zeros, "
                           "which a recovery reads as the end of the journal",
                           reason, f.cut.text());
    } else {
      reason = fmt::format("{}; cutting the refused record off failed too ({}) and overwriting it with zeros failed "
                           "as well ({}): the journal file may still hold the refused record, and a recovery from it "
                           "would replay that commit although it was refused",
                           reason, f.cut.text(), f.blank ? f.blank->text() : std::string("not tried"));
    }
  }
  return poison(std::move(reason));
}

std::expected<void, PersistError> Journal::append(std::uint64_t durable_commit, std::uint64_t next_commit) {
  if (poison_) return std::unexpected(PersistError::poisoned(*poison_));
  if (files_) {
    auto started = files_->before_record(*writer_, position_, next_commit);
    if (!started) return std::unexpected(PersistError::io_while("starting the next journal segment", started.error().text()));
    if (*started) {
      segment_ = (*started)->first_commit;
      position_ = (*started)->position;
      last_sync_ = Clock::now();
      publish(last_commit_);
    }
  }
  const std::uint64_t start = position_;
  record_start_ = start;
  const std::uint64_t end = start + buffer_.size();
  const std::uint64_t d = std::max(durable_commit, last_commit_);
  if (auto w = writer_->write_record(start, buffer_); !w)
    return std::unexpected(refuse(start, end, fmt::format("writing a journal record failed: {}", w.error().text())));
  position_ = end;
  bool sync_due = false;
  switch (durability_.mode) {
    case Durability::Mode::EveryCommit:
      sync_due = true;
      break;
    case Durability::Mode::Interval:
      sync_due = !last_sync_ || Clock::now() - *last_sync_ >= durability_.interval;
      break;
    case Durability::Mode::Os:
      break;
  }
  if (sync_due) {
    if (auto s = sync_step_(*writer_); !s) {
      position_ = start;
      return std::unexpected(refuse(start, end, fmt::format("syncing the journal failed: {}", s.error().text())));
    }
    last_sync_ = Clock::now();
    unsynced_ = false;
    publish(d);
  } else if (durability_.mode == Durability::Mode::Os) {
    publish(d);
  } else {
    // Only the first unsynced record wakes the idle syncer: its deadline moves with syncs alone.
    const bool first = !unsynced_;
    unsynced_ = true;
    unsynced_commit_ = d;
    if (first) wake_idle_sync();
  }
  record_start_.reset();
  if (files_) files_->record_written(end - start);
  return {};
}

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
    if (auto s = sync_step_(*writer_); !s) {
      const std::string reason = fmt::format("syncing the journal failed: {}", s.error().text());
      graph::events::emit(reason);
      poison(reason);
      continue;
    }
    last_sync_ = Clock::now();
    unsynced_ = false;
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

template <class F>
auto Journal::guarded(const char* activity, F&& work) -> decltype(work()) {
  std::lock_guard lock(mutex_);
  try {
    return work();
  } catch (...) {
    const std::string text = fmt::format("a panic while {}: {}", activity, panic_text(std::current_exception()));
    graph::events::emit(text);
    if (record_start_) {
      const std::uint64_t start = *record_start_;
      refuse(start, start + buffer_.size(), text);
    } else {
      poison(text);
    }
    throw;
  }
}

error::BoxedDynError Journal::before_commit(const graph::ChangeSet& cs) {
  return guarded("writing a commit record", [&]() -> error::BoxedDynError {
    if (poison_) return std::make_unique<BoxedError>(PersistError::poisoned(*poison_));
    record_start_.reset();
    buffer_.clear();
    if (auto f = wal::frame_commit(buffer_, cs, compress_); !f)
      return std::make_unique<BoxedError>(std::move(f.error()));
    if (auto a = append(cs.commit_seq, cs.commit_seq); !a) return std::make_unique<BoxedError>(std::move(a.error()));
    last_commit_ = cs.commit_seq;
    return nullptr;
  });
}

error::BoxedDynError Journal::record_mark(const graph::Mark& mark) {
  return guarded("writing a mark record", [&]() -> error::BoxedDynError {
    if (mark_names_.contains(mark.name))
      return std::make_unique<TextError>(fmt::format("the mark '{}' already exists in this journal", mark.name));
    record_start_.reset();
    buffer_.clear();
    if (auto f = wal::frame_record(buffer_, wal::kRecordMark, mark.commit_seq, wal::encode_mark(mark)); !f)
      return std::make_unique<BoxedError>(std::move(f.error()));
    const std::uint64_t next = last_commit_ == UINT64_MAX ? UINT64_MAX : last_commit_ + 1;
    if (auto a = append(mark.commit_seq, next); !a) return std::make_unique<BoxedError>(std::move(a.error()));
    mark_names_.insert(mark.name);
    if (files_) files_->mark_written(mark);
    return nullptr;
  });
}

error::BoxedDynError Journal::record_checkpoint(std::uint64_t commit_seq, std::uint64_t time) {
  if (auto e = checkpoint(commit_seq, time)) return std::make_unique<BoxedError>(std::move(*e));
  return nullptr;
}

error::BoxedDynError Journal::sync_now() {
  if (auto e = sync()) return std::make_unique<BoxedError>(std::move(*e));
  return nullptr;
}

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

std::optional<PersistError> Journal::sync() {
  return guarded("syncing the journal", [&]() -> std::optional<PersistError> {
    record_start_.reset();
    if (poison_) return PersistError::poisoned(*poison_);
    if (auto s = sync_step_(*writer_); !s) return poison(fmt::format("syncing the journal failed: {}", s.error().text()));
    last_sync_ = Clock::now();
    unsynced_ = false;
    publish(last_commit_);
    return std::nullopt;
  });
}

}  // namespace marrowvine::persist::journal
