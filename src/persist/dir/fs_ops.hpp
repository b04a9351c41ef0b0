// The file-system calls a store directory makes, behind one seam. Product code
// uses `FsOps::real()`, which calls the operating system directly; the tests
// put a recording layer here to fail a chosen call or to replay what a power
// cut could have left on disk. Every call answers an errno value on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace marrowvine::persist::dir {

template <class T>
using SysResult = std::expected<T, int>;

class FsOps {
 public:
    FsOps() = default;
    FsOps(const FsOps&) = delete;
    FsOps& operator=(const FsOps&) = delete;
    virtual ~FsOps() = default;

    // The operating system itself; lives for the whole process.
    static const FsOps& real();

    // open(2); O_CLOEXEC is always added.
    virtual SysResult<int> open(const std::string& path, int flags, mode_t mode) const = 0;
    virtual void close(int fd) const = 0;
    // One read(2) / write(2); EINTR is returned, not repeated.
    virtual SysResult<std::size_t> read(int fd, char* buffer, std::size_t size) const = 0;
    virtual SysResult<std::size_t> write(int fd, const char* bytes, std::size_t size) const = 0;
    virtual SysResult<std::size_t> pread(int fd, char* buffer, std::size_t size, std::uint64_t offset) const = 0;
    virtual SysResult<std::size_t> pwrite(int fd, const char* bytes, std::size_t size, std::uint64_t offset) const = 0;
    virtual SysResult<std::uint64_t> lseek(int fd, std::int64_t offset, int whence) const = 0;
    virtual SysResult<void> fsync(int fd) const = 0;
    virtual SysResult<void> fdatasync(int fd) const = 0;
    virtual SysResult<void> ftruncate(int fd, std::uint64_t len) const = 0;
    virtual SysResult<void> fchmod(int fd, mode_t mode) const = 0;
    // flock(2) with LOCK_SH / LOCK_EX, optionally | LOCK_NB.
    virtual SysResult<void> flock(int fd, int operation) const = 0;
    virtual SysResult<void> rename(const std::string& from, const std::string& to) const = 0;
    // linkat(2) between two paths, not following a link at `from`.
    virtual SysResult<void> link(const std::string& from, const std::string& to) const = 0;
    virtual SysResult<void> unlink(const std::string& path) const = 0;
    virtual SysResult<void> mkdir(const std::string& path, mode_t mode) const = 0;
    virtual SysResult<void> rmdir(const std::string& path) const = 0;
    // stat(2) follows symbolic links, lstat(2) does not.
    virtual SysResult<struct stat> stat(const std::string& path) const = 0;
    virtual SysResult<struct stat> lstat(const std::string& path) const = 0;
    virtual SysResult<struct stat> fstat(int fd) const = 0;
    // The names in a directory, "." and ".." left out, in the system's order.
    virtual SysResult<std::vector<std::string>> list_dir(const std::string& path) const = 0;
};

}  // namespace marrowvine::persist::dir
