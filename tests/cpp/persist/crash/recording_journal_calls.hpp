// The file calls of a standalone journal wired to a CrashEngine, the way
// RecordingFsOps wires a store directory: each call is asked about first (and
// fails when the engine injects a fault), carried out, then recorded.
//
// The journal creates its file with its own open, which no file call sees;
// the creation is recorded at the first call on the file instead, before
// anything else happens to it.
#pragma once

#include <string>

#include "crash_engine.hpp"
#include "persist/journal/journal.hpp"

namespace marrowvine::persist::crash {

class RecordingJournalCalls final : public journal::FileCalls {
 public:
  // The engine must outlive this object; `path` is the journal file's.
  RecordingJournalCalls(CrashEngine& engine, std::string path);

  std::expected<std::size_t, int> pwrite(int fd, const char* data, std::size_t size, std::uint64_t offset) override;
  int fdatasync(int fd) override;
  int fsync(int fd) override;
  int ftruncate(int fd, std::uint64_t length) override;
  int sync_directory(const std::string& dir) override;

 private:
  CrashEngine::FileId file();
  int synced(int rc);

  CrashEngine& engine_;
  std::string path_;
  CrashEngine::FileId id_ = CrashEngine::kNoFile;
  bool created_ = false;
};

}  // namespace marrowvine::persist::crash
