/*
 * Runs a journal's file calls through the base class, asking the engine for a fault before each
 * and recording it after success. The file's id is obtained lazily by file(), which the public
 * calls run first, so the file's creation always precedes their own records.
 */
#include "recording_journal_calls.hpp"

namespace marrowvine::persist::crash {

RecordingJournalCalls::RecordingJournalCalls(CrashEngine& engine, std::string path)
    : engine_(engine), path_(std::move(path)) {}

CrashEngine::FileId RecordingJournalCalls::file() {
  if (!created_) {
    // The journal's open creates or empties the file.
    id_ = engine_.opened(path_, true, true);
    // Set once, so later calls reuse the id and do not record the file as emptied again.
    created_ = true;
  }
  return id_;
}

std::expected<std::size_t, int> RecordingJournalCalls::pwrite(int fd, const char* data, std::size_t size,
                                                              std::uint64_t offset) {
  // Taken before the fault check, so the creation is recorded even if this write is made to fail.
  const auto id = file();
  if (int err = engine_.before(OpKind::Write)) return std::unexpected(err);
  auto n = journal::FileCalls::pwrite(fd, data, size, offset);
  if (n) engine_.wrote(id, offset, std::string_view(data, *n));
  return n;
}

int RecordingJournalCalls::synced(int rc) {
  // Reads id_ directly, so callers must have run file() beforehand.
  if (rc == 0) engine_.synced(id_);
  return rc;
}

int RecordingJournalCalls::fdatasync(int fd) {
  file();
  if (int err = engine_.before(OpKind::Sync)) return err;
  return synced(journal::FileCalls::fdatasync(fd));
}

int RecordingJournalCalls::fsync(int fd) {
  file();
  if (int err = engine_.before(OpKind::Sync)) return err;
  return synced(journal::FileCalls::fsync(fd));
}

int RecordingJournalCalls::ftruncate(int fd, std::uint64_t length) {
  const auto id = file();
  if (int err = engine_.before(OpKind::Truncate)) return err;
  const int rc = journal::FileCalls::ftruncate(fd, length);
  if (rc == 0) engine_.truncated(id, length);
  return rc;
}

int RecordingJournalCalls::sync_directory(const std::string& dir) {
  file();
  if (int err = engine_.before(OpKind::SyncDir)) return err;
  const int rc = journal::FileCalls::sync_directory(dir);
  if (rc == 0) engine_.synced_dir(dir);
  return rc;
}

}  // namespace marrowvine::persist::crash
