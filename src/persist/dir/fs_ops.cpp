/*
 * Passes the calls of the seam on to the operating system and turns the C convention of a failure
 * result plus errno into a `SysResult`. Calls that answer only a status go through one helper;
 * calls that yield a number or a struct check their own result. One object without fields serves
 * the whole process, so the calls share no state and need no lock of their own. Nothing here loops
 * over a short transfer or an interrupted call; that is left to the caller.
 */
#include "persist/dir/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace marrowvine::persist::dir {
namespace {

// Falls back to EIO so that a failed call never answers 0, which a caller would take for "no
// error".
int last_errno() { return errno != 0 ? errno : EIO; }

// Fits only calls where 0 means success. errno is read straight after the call, before anything
// else can overwrite it.
template <class F>
SysResult<void> status_call(F&& call) {
    if (call() == 0) return {};
    return std::unexpected(last_errno());
}

class RealFsOps final : public FsOps {
 public:
    SysResult<int> open(const std::string& path, int flags, mode_t mode) const override {
        // O_CLOEXEC keeps the descriptor out of programs started by exec. `mode` counts only when
        // the call creates a file, and the umask narrows it.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) return std::unexpected(last_errno());
        return fd;
    }
    // The result of close is dropped, so a caller that must know its data reached the disk has to
    // sync first.
    void close(int fd) const override { ::close(fd); }
    SysResult<std::size_t> read(int fd, char* buffer, std::size_t size) const override {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0) return std::unexpected(last_errno());
        // May be less than `size`; 0 for a non-empty request means end of file.
        return static_cast<std::size_t>(n);
    }
    SysResult<std::size_t> write(int fd, const char* bytes, std::size_t size) const override {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) return std::unexpected(last_errno());
        // May be a short count: if 6 of 10 bytes were taken, the caller has to send the other 4.
        return static_cast<std::size_t>(n);
    }
    SysResult<std::size_t> pread(int fd, char* buffer, std::size_t size, std::uint64_t offset) const override {
        // Leaves the descriptor's own position alone, so several readers can share one descriptor.
        const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n < 0) return std::unexpected(last_errno());
        return static_cast<std::size_t>(n);
    }
    SysResult<std::size_t> pwrite(int fd, const char* bytes, std::size_t size, std::uint64_t offset) const override {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0) return std::unexpected(last_errno());
        return static_cast<std::size_t>(n);
    }
    SysResult<std::uint64_t> lseek(int fd, std::int64_t offset, int whence) const override {
        // The offset is signed because SEEK_CUR and SEEK_END may step backwards; the answer is
        // counted from the start of the file.
        const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
        if (at < 0) return std::unexpected(last_errno());
        return static_cast<std::uint64_t>(at);
    }
    SysResult<void> fsync(int fd) const override {
        return status_call([&] { return ::fsync(fd); });
    }
    SysResult<void> fdatasync(int fd) const override {
        return status_call([&] { return ::fdatasync(fd); });
    }
    SysResult<void> ftruncate(int fd, std::uint64_t len) const override {
        return status_call([&] { return ::ftruncate(fd, static_cast<off_t>(len)); });
    }
    SysResult<void> fchmod(int fd, mode_t mode) const override {
        // Unlike the mode given to open, this one is not narrowed by the umask.
        return status_call([&] { return ::fchmod(fd, mode); });
    }
    SysResult<void> flock(int fd, int operation) const override {
        // With LOCK_NB a lock held elsewhere comes back as EWOULDBLOCK; without it the call waits.
        return status_call([&] { return ::flock(fd, operation); });
    }
    SysResult<void> rename(const std::string& from, const std::string& to) const override {
        return status_call([&] { return ::rename(from.c_str(), to.c_str()); });
    }
    SysResult<void> link(const std::string& from, const std::string& to) const override {
        // An existing `to` fails with EEXIST, whereas rename would replace it.
        return status_call([&] { return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0); });
    }
    SysResult<void> unlink(const std::string& path) const override {
        return status_call([&] { return ::unlink(path.c_str()); });
    }
    SysResult<void> mkdir(const std::string& path, mode_t mode) const override {
        return status_call([&] { return ::mkdir(path.c_str(), mode); });
    }
    SysResult<void> rmdir(const std::string& path) const override {
        return status_call([&] { return ::rmdir(path.c_str()); });
    }
    SysResult<struct stat> stat(const std::string& path) const override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_errno());
        return st;
    }
    SysResult<struct stat> lstat(const std::string& path) const override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_errno());
        return st;
    }
    SysResult<struct stat> fstat(int fd) const override {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return std::unexpected(last_errno());
        return st;
    }
    SysResult<std::vector<std::string>> list_dir(const std::string& path) const override {
        DIR* d = ::opendir(path.c_str());
        if (d == nullptr) return std::unexpected(last_errno());
        std::vector<std::string> names;
        for (;;) {
            // readdir answers null both at the end and on failure; only errno tells them apart, so
            // it is cleared before each call.
            errno = 0;
            const dirent* e = ::readdir(d);
            if (e == nullptr) break;
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        // Saved first, because closedir may change errno.
        const int err = errno;
        ::closedir(d);
        // A failure midway drops the names gathered so far, so a partial list is never taken for a
        // full one.
        if (err != 0) return std::unexpected(err);
        return names;
    }
};

}  // namespace

const FsOps& FsOps::real() {
    // Built on the first call; the language makes that initialisation thread-safe.
    static const RealFsOps ops;
    return ops;
}

}  // namespace marrowvine::persist::dir
