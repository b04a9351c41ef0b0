// The file-system seam of a store directory wired to a CrashEngine: every call
// is asked about first (and fails when the engine injects a fault), then
// carried out on the real disk, then recorded. `CrashDir` is a plain-directory
// store whose every call goes through it, so a store test reaches the engine
// through the ordinary StoreDir interface.
#pragma once

#include <memory>
#include <string>

#include "crash_engine.hpp"
#include "persist/dir/fs_ops.hpp"
#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::crash {

class RecordingFsOps final : public dir::FsOps {
 public:
    // Both must outlive this object; the engine is not locked, so one thread at a
    // time may call through it.
    RecordingFsOps(CrashEngine& engine, const dir::FsOps& real = dir::FsOps::real());
    ~RecordingFsOps() override;

    dir::SysResult<int> open(const std::string& path, int flags, mode_t mode) const override;
    void close(int fd) const override;
    dir::SysResult<std::size_t> read(int fd, char* buffer, std::size_t size) const override;
    dir::SysResult<std::size_t> write(int fd, const char* bytes, std::size_t size) const override;
    dir::SysResult<std::size_t> pread(int fd, char* buffer, std::size_t size, std::uint64_t offset) const override;
    dir::SysResult<std::size_t> pwrite(int fd, const char* bytes, std::size_t size,
                                       std::uint64_t offset) const override;
    dir::SysResult<std::uint64_t> lseek(int fd, std::int64_t offset, int whence) const override;
    dir::SysResult<void> fsync(int fd) const override;
    dir::SysResult<void> fdatasync(int fd) const override;
    dir::SysResult<void> ftruncate(int fd, std::uint64_t len) const override;
    dir::SysResult<void> fchmod(int fd, mode_t mode) const override;
    dir::SysResult<void> flock(int fd, int operation) const override;
    dir::SysResult<void> rename(const std::string& from, const std::string& to) const override;
    dir::SysResult<void> link(const std::string& from, const std::string& to) const override;
    dir::SysResult<void> unlink(const std::string& path) const override;
    dir::SysResult<void> mkdir(const std::string& path, mode_t mode) const override;
    dir::SysResult<void> rmdir(const std::string& path) const override;
    dir::SysResult<struct stat> stat(const std::string& path) const override;
    dir::SysResult<struct stat> lstat(const std::string& path) const override;
    dir::SysResult<struct stat> fstat(int fd) const override;
    dir::SysResult<std::vector<std::string>> list_dir(const std::string& path) const override;

 private:
    dir::SysResult<void> synced_by(int fd, dir::SysResult<void> (dir::FsOps::*sync)(int) const) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A plain-directory store over `root` (the engine's root or a directory below
// it) whose file-system calls are recorded by `engine`.
std::shared_ptr<const dir::StoreDir> crash_dir(const std::string& root, CrashEngine& engine);
// A single-file store in the container file `path` (below the engine's root)
// whose file-system calls are recorded by `engine` and carried out by `real`
// (which must outlive the store).
std::shared_ptr<const dir::StoreDir> crash_container(const std::string& path, CrashEngine& engine,
                                                     const dir::FsOps& real = dir::FsOps::real());

}  // namespace marrowvine::persist::crash
