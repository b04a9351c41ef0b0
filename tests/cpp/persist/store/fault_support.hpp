// A file-system seam that fails chosen calls of a real store: the n-th counted
// call after arming fails with a chosen errno, once or from then on (a disk
// that keeps failing). Thread-safe, so a store's own threads may call through
// it; both store forms take it (the plain directory and the single-file
// container), and a store opened over it is the product's own open.
#pragma once

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "persist/dir/container.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/dir/fs_ops.hpp"
#include "persist/dir/single_file_dir.hpp"
#include "persist/store/core/dir_path.hpp"
#include "store_driver_support.hpp"

namespace store_faults {

namespace pd = marrowvine::persist::dir;
namespace ps = marrowvine::persist::store;

enum class Call : std::uint32_t {
    Open,
    Read,
    Write,
    Pread,
    Pwrite,
    Lseek,
    Fsync,
    Fdatasync,
    Ftruncate,
    Fchmod,
    Flock,
    Rename,
    Link,
    Unlink,
    Mkdir,
    Rmdir,
    Stat,
    Lstat,
    Fstat,
    ListDir,
};

inline const char* call_name(Call c) {
    static constexpr const char* names[] = {"open",      "read",      "write",  "pread", "pwrite", "lseek",   "fsync",
                                            "fdatasync", "ftruncate", "fchmod", "flock", "rename", "link",    "unlink",
                                            "mkdir",     "rmdir",     "stat",   "lstat", "fstat",  "list_dir"};
    return names[static_cast<std::uint32_t>(c)];
}

// The calls that change what is on disk: a full disk (ENOSPC) fails only these. Removals
// are among them: a removal that fails leaves a file an operation meant to be gone.
inline bool changes_disk(Call c, int open_flags = 0) {
    switch (c) {
        case Call::Open: return (open_flags & (O_CREAT | O_TRUNC)) != 0;
        case Call::Write:
        case Call::Pwrite:
        case Call::Fsync:
        case Call::Fdatasync:
        case Call::Ftruncate:
        case Call::Rename:
        case Call::Link:
        case Call::Unlink:
        case Call::Rmdir:
        case Call::Mkdir: return true;
        default: return false;
    }
}

class FaultOps final : public pd::FsOps {
 public:
    // Counts from now; the `n`-th counted call (1-based) fails with `err`, and
    // every counted call after it too when `sticky`. `disk_only`: only calls that
    // change the disk are counted.
    void arm(std::uint64_t n, int err, bool sticky, bool disk_only) {
        arm_calls(n, err, sticky, disk_only, std::nullopt);
    }
    // The same, counting only calls of `only`.
    void arm_calls(std::uint64_t n, int err, bool sticky, bool disk_only, std::optional<Call> only) {
        only_.store(only ? static_cast<int>(*only) : -1);
        disk_only_.store(disk_only);
        err_.store(err);
        sticky_.store(sticky);
        fired_.store(false);
        count_.store(0);
        target_.store(n);
    }
    // Counts from now without failing anything, and logs the kind of each counted call.
    void count_only(bool disk_only) {
        {
            std::lock_guard lock(log_mutex_);
            log_.clear();
        }
        logging_.store(true);
        arm(0, 0, false, disk_only);
    }
    // The kinds of the calls counted since `count_only`, in order.
    std::vector<std::pair<Call, bool>> log() const {
        std::lock_guard lock(log_mutex_);
        return log_;
    }
    // Besides the armed call: every call of `c` from now on fails with `err`, until disarmed.
    void fail_every(Call c, int err) {
        every_err_.store(err);
        every_.store(static_cast<int>(c));
    }
    void disarm() {
        target_.store(0);
        every_.store(-1);
        logging_.store(false);
    }
    std::uint64_t counted() const { return count_.load(); }
    bool fired() const { return fired_.load(); }
    // The kind of the first call that failed, for messages.
    const char* first_failed() const { return call_name(first_.load()); }

    // Called before every open, with the path and flags; set before the store runs.
    std::function<void(const std::string&, int)> before_open;

    pd::SysResult<int> open(const std::string& path, int flags, mode_t mode) const override {
        if (before_open) before_open(path, flags);
        if (int e = fault(Call::Open, flags)) return std::unexpected(e);
        return real().open(path, flags, mode);
    }
    void close(int fd) const override { real().close(fd); }
    pd::SysResult<std::size_t> read(int fd, char* buffer, std::size_t size) const override {
        if (int e = fault(Call::Read)) return std::unexpected(e);
        return real().read(fd, buffer, size);
    }
    pd::SysResult<std::size_t> write(int fd, const char* bytes, std::size_t size) const override {
        if (int e = fault(Call::Write)) return std::unexpected(e);
        return real().write(fd, bytes, size);
    }
    pd::SysResult<std::size_t> pread(int fd, char* buffer, std::size_t size, std::uint64_t offset) const override {
        if (int e = fault(Call::Pread)) return std::unexpected(e);
        return real().pread(fd, buffer, size, offset);
    }
    pd::SysResult<std::size_t> pwrite(int fd, const char* bytes, std::size_t size,
                                      std::uint64_t offset) const override {
        if (int e = fault(Call::Pwrite)) return std::unexpected(e);
        return real().pwrite(fd, bytes, size, offset);
    }
    pd::SysResult<std::uint64_t> lseek(int fd, std::int64_t offset, int whence) const override {
        if (int e = fault(Call::Lseek)) return std::unexpected(e);
        return real().lseek(fd, offset, whence);
    }
    pd::SysResult<void> fsync(int fd) const override {
        if (sync_after_rename_.exchange(false)) {
            fired_.store(true);
            return std::unexpected(err_.load());
        }
        if (int e = fault(Call::Fsync)) return std::unexpected(e);
        return real().fsync(fd);
    }
    pd::SysResult<void> fdatasync(int fd) const override {
        if (int e = fault(Call::Fdatasync)) return std::unexpected(e);
        return real().fdatasync(fd);
    }
    pd::SysResult<void> ftruncate(int fd, std::uint64_t len) const override {
        if (int e = fault(Call::Ftruncate)) return std::unexpected(e);
        return real().ftruncate(fd, len);
    }
    pd::SysResult<void> fchmod(int fd, mode_t mode) const override {
        if (int e = fault(Call::Fchmod)) return std::unexpected(e);
        return real().fchmod(fd, mode);
    }
    pd::SysResult<void> flock(int fd, int operation) const override {
        // Unlocking cannot fail in any way a store could act on.
        if ((operation & LOCK_UN) == 0) {
            if (int e = fault(Call::Flock)) return std::unexpected(e);
        }
        return real().flock(fd, operation);
    }
    pd::SysResult<void> rename(const std::string& from, const std::string& to) const override {
        if (int e = fault(Call::Rename)) return std::unexpected(e);
        auto r = real().rename(from, to);
        if (r && !after_rename_.empty() && to.ends_with(after_rename_)) sync_after_rename_.store(true);
        return r;
    }
    // The next fsync after a successful rename onto a path ending in `suffix`
    // fails once with `err` (the directory sync of an atomic replacement).
    void fail_sync_after_rename(std::string suffix, int err) {
        after_rename_ = std::move(suffix);
        err_.store(err);
    }
    pd::SysResult<void> link(const std::string& from, const std::string& to) const override {
        if (int e = fault(Call::Link)) return std::unexpected(e);
        return real().link(from, to);
    }
    pd::SysResult<void> unlink(const std::string& path) const override {
        if (int e = fault(Call::Unlink)) return std::unexpected(e);
        return real().unlink(path);
    }
    pd::SysResult<void> mkdir(const std::string& path, mode_t mode) const override {
        if (int e = fault(Call::Mkdir)) return std::unexpected(e);
        return real().mkdir(path, mode);
    }
    pd::SysResult<void> rmdir(const std::string& path) const override {
        if (int e = fault(Call::Rmdir)) return std::unexpected(e);
        return real().rmdir(path);
    }
    pd::SysResult<struct stat> stat(const std::string& path) const override {
        if (int e = fault(Call::Stat)) return std::unexpected(e);
        return real().stat(path);
    }
    pd::SysResult<struct stat> lstat(const std::string& path) const override {
        if (int e = fault(Call::Lstat)) return std::unexpected(e);
        return real().lstat(path);
    }
    pd::SysResult<struct stat> fstat(int fd) const override {
        if (int e = fault(Call::Fstat)) return std::unexpected(e);
        return real().fstat(fd);
    }
    pd::SysResult<std::vector<std::string>> list_dir(const std::string& path) const override {
        if (int e = fault(Call::ListDir)) return std::unexpected(e);
        return real().list_dir(path);
    }

 private:
    static const pd::FsOps& real() { return pd::FsOps::real(); }

    // The errno the call fails with, or 0.
    int fault(Call c, int open_flags = 0) const {
        if (every_.load() == static_cast<int>(c)) {
            if (!fired_.exchange(true)) first_.store(c);
            return every_err_.load();
        }
        if (disk_only_.load() && !changes_disk(c, open_flags)) return 0;
        if (const int only = only_.load(); only >= 0 && only != static_cast<int>(c)) return 0;
        const std::uint64_t n = count_.fetch_add(1) + 1;
        if (logging_.load()) {
            std::lock_guard lock(log_mutex_);
            log_.emplace_back(c, changes_disk(c, open_flags));
        }
        const std::uint64_t target = target_.load();
        if (target == 0 || n < target) return 0;
        if (n > target && !sticky_.load()) return 0;
        if (!fired_.exchange(true)) first_.store(c);
        return err_.load();
    }

    mutable std::mutex log_mutex_;
    mutable std::vector<std::pair<Call, bool>> log_;  // each counted call and whether it changes the disk
    std::atomic<bool> logging_{false};
    std::string after_rename_;  // set before the store runs
    mutable std::atomic<bool> sync_after_rename_{false};
    std::atomic<int> only_{-1};
    std::atomic<int> every_{-1};
    std::atomic<int> every_err_{0};
    std::atomic<bool> disk_only_{false};
    std::atomic<int> err_{0};
    std::atomic<bool> sticky_{false};
    mutable std::atomic<bool> fired_{false};
    mutable std::atomic<Call> first_{Call::Open};
    mutable std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> target_{0};
};

// A fresh scratch directory in memory where there is such a file system: the
// series sync thousands of times, and a busy disk makes each sync slow.
inline std::filesystem::path memory_scratch(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path shm = "/dev/shm";
    if (!std::filesystem::is_directory(shm, ec)) return store_driver_support::scratch(name);
    auto dir = shm / ("mv_storefaults_" + std::to_string(::getpid())) / name;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir;
}

// Small WAL segments (commits cross them), and checkpoints only when asked, so
// the store's own thread makes no calls of its own meanwhile.
inline ps::StoreOptions quiet_options() {
    ps::StoreOptions o = store_driver_support::small_options();
    o.checkpoint_bytes = std::uint64_t{1} << 40;
    return o;
}

enum class Form { Directory, SingleFile };

inline const char* form_name(Form f) { return f == Form::Directory ? "directory" : "single_file"; }

// The store at `path` in `form`, every file call through `ops` (which must
// outlive it); with no ops, the product's own directory.
inline ps::DirPath store_root(Form form, const std::string& path, const pd::FsOps* ops = nullptr) {
    if (ops == nullptr) {
        if (form == Form::Directory) return ps::DirPath::root(std::make_shared<pd::FsDir>(path));
        return ps::DirPath::root(std::make_shared<marrowvine::persist::single_file::SingleFileDir>(path));
    }
    if (form == Form::Directory) return ps::DirPath::root(std::make_shared<pd::FsDir>(path, *ops));
    const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    auto container = std::make_shared<marrowvine::persist::single_file::Container>(path, *ops, absolute);
    return ps::DirPath::root(std::make_shared<marrowvine::persist::single_file::SingleFileDir>(std::move(container)));
}

}  // namespace store_faults
