// File access of the single-file container. Every system call goes through the
// store directory's file-system seam (`dir::FsOps`), so tests can record the
// container's writes, fail a chosen call, or replay what a power cut leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "persist/dir/fs_ops.hpp"
#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::single_file {

using dir::IoError;
using dir::IoKind;
template <class T>
using Io = dir::IoResult<T>;

// The failure of a system call that answered `err`.
inline IoError os_error(int err) { return IoError::from_errno(err); }
inline IoError io_error(IoKind kind, std::string message) { return IoError::with_message(kind, std::move(message)); }

// Device, inode and size of a file.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    bool regular = false;
};
Io<FileId> stat_path(const dir::FsOps& ops, const std::string& path);
Io<FileId> stat_fd(const dir::FsOps& ops, int fd);

// An open container file, shared by the open state and the readers that
// outlive it; closed when the last one lets go.
class SharedFile {
 public:
    SharedFile(const dir::FsOps& ops, int fd) : ops_(&ops), fd_(fd) {}
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile();

    int fd() const noexcept { return fd_; }
    const dir::FsOps& ops() const noexcept { return *ops_; }

    // Exactly `n` bytes, looping over partial transfers and interrupted calls;
    // a read that gets nothing is "failed to fill whole buffer" (unexpected end
    // of file), a write that writes nothing "failed to write whole buffer".
    Io<void> read_at(void* buf, std::size_t n, std::uint64_t off) const;
    Io<void> write_at(const void* buf, std::size_t n, std::uint64_t off) const;
    Io<void> sync_data() const;
    Io<void> sync_all() const;
    Io<void> set_len(std::uint64_t len) const;

 private:
    const dir::FsOps* ops_;
    int fd_;
};

// A descriptor closed on destruction (the operating-system lock on the
// container lives in one).
class OwnedFd {
 public:
    OwnedFd() = default;
    OwnedFd(const dir::FsOps& ops, int fd) : ops_(&ops), fd_(fd) {}
    OwnedFd(OwnedFd&& o) noexcept : ops_(o.ops_), fd_(std::exchange(o.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    void reset();
    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over to a shared file.
    std::shared_ptr<SharedFile> share();

 private:
    const dir::FsOps* ops_ = nullptr;
    int fd_ = -1;
};

Io<OwnedFd> open_file(const dir::FsOps& ops, const std::string& path, int flags, mode_t mode);
// Creates the directory and its missing ancestors (mode 0777).
Io<void> create_dirs(const dir::FsOps& ops, const std::string& path);
// Opens the directory read-only and syncs it.
Io<void> sync_directory(const dir::FsOps& ops, const std::string& path);

// The directory holding `path` ("." when it has none) and its last component.
std::string parent_dir(std::string_view path);
std::string_view last_component(std::string_view path);

// Warning events of the container (failures nobody can be told of). Without
// an installed sink they go to standard error.
using WarningSink = std::function<void(std::string_view)>;
void set_warning_sink(WarningSink sink);
void warn(std::string_view text);

}  // namespace marrowvine::persist::single_file
