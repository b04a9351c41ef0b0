/*
 * Wraps the calls of the file-system seam so that the container code sees whole transfers and
 * typed errors. An interrupted open, read, write, sync or truncation is repeated, and other
 * failures come back as errors. Descriptors start in an OwnedFd and may move into a SharedFile,
 * whose last holder closes them. Warnings go through one process-wide sink.
 */
#include "persist/dir/container_io.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace marrowvine::persist::single_file {

namespace {

// Guards the sink and stays held while the sink runs, so a sink must not call warn or
// set_warning_sink itself.
std::mutex sink_mutex;

// A local static is built on first use, so a warning raised during static initialisation still
// finds a constructed sink. Callers hold sink_mutex.
WarningSink& sink_slot() {
    static WarningSink sink;
    return sink;
}

FileId to_id(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode)};
}

template <class F>
Io<void> retried(F&& call) {
    while (true) {
        auto r = call();
        if (r) return {};
        if (r.error() != EINTR) return std::unexpected(os_error(r.error()));
    }
}

}  // namespace

Io<FileId> stat_path(const dir::FsOps& ops, const std::string& path) {
    auto st = ops.stat(path);
    if (!st) return std::unexpected(os_error(st.error()));
    return to_id(*st);
}

Io<FileId> stat_fd(const dir::FsOps& ops, int fd) {
    auto st = ops.fstat(fd);
    if (!st) return std::unexpected(os_error(st.error()));
    return to_id(*st);
}

SharedFile::~SharedFile() {
    if (fd_ >= 0) ops_->close(fd_);
}

// If pread answers 60 of 100 bytes, the next turn asks for 40 at off + 60. After an error the
// buffer may be partly filled.
Io<void> SharedFile::read_at(void* buf, std::size_t n, std::uint64_t off) const {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        auto r = ops_->pread(fd_, p, n, off);
        if (!r) {
            if (r.error() == EINTR) continue;
            return std::unexpected(os_error(r.error()));
        }
        if (*r == 0) return std::unexpected(io_error(IoKind::UnexpectedEof, "failed to fill whole buffer"));
        p += *r;
        n -= *r;
        off += *r;
    }
    return {};
}

Io<void> SharedFile::write_at(const void* buf, std::size_t n, std::uint64_t off) const {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        auto r = ops_->pwrite(fd_, p, n, off);
        if (!r) {
            if (r.error() == EINTR) continue;
            return std::unexpected(os_error(r.error()));
        }
        if (*r == 0) return std::unexpected(io_error(IoKind::WriteZero, "failed to write whole buffer"));
        p += *r;
        n -= *r;
        off += *r;
    }
    return {};
}

Io<void> SharedFile::sync_data() const {
    return retried([&] { return ops_->fdatasync(fd_); });
}

Io<void> SharedFile::sync_all() const {
    return retried([&] { return ops_->fsync(fd_); });
}

Io<void> SharedFile::set_len(std::uint64_t len) const {
    return retried([&] { return ops_->ftruncate(fd_, len); });
}

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
        // Closes the descriptor held so far; without the self-check above, a self-move would close
        // the one being kept.
        reset();
        ops_ = o.ops_;
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

void OwnedFd::reset() {
    if (fd_ >= 0) ops_->close(fd_);
    fd_ = -1;
}

// Leaves this object empty, so its destructor does not close the shared descriptor. It needs an
// object built with an ops, since ops_ is dereferenced.
std::shared_ptr<SharedFile> OwnedFd::share() { return std::make_shared<SharedFile>(*ops_, std::exchange(fd_, -1)); }

Io<OwnedFd> open_file(const dir::FsOps& ops, const std::string& path, int flags, mode_t mode) {
    while (true) {
        auto fd = ops.open(path, flags, mode);
        if (fd) return OwnedFd(ops, *fd);
        if (fd.error() != EINTR) return std::unexpected(os_error(fd.error()));
    }
}

// Tries each prefix in turn: "a/b/../c" makes "a", "a/b" and "a/b/../c". Prefixes ending in "." or
// ".." are skipped, as is the empty one before a leading slash.
Io<void> create_dirs(const dir::FsOps& ops, const std::string& path) {
    for (std::size_t i = 0; i <= path.size();) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(0, j);
        i = j + 1;
        if (part.empty() || part.ends_with("/.") || part == "." || part.ends_with("/..") || part == "..") continue;
        if (auto r = ops.mkdir(part, 0777); !r && r.error() != EEXIST) return std::unexpected(os_error(r.error()));
    }
    // EEXIST is also the answer when a plain file has the name, so the result is checked to be a
    // directory.
    auto st = ops.stat(path);
    if (!st) return std::unexpected(os_error(st.error()));
    if (!S_ISDIR(st->st_mode)) return std::unexpected(os_error(ENOTDIR));
    return {};
}

// A new or renamed entry survives a power cut only once its directory is synced, not just the
// file.
Io<void> sync_directory(const dir::FsOps& ops, const std::string& path) {
    auto fd = open_file(ops, path, O_RDONLY | O_DIRECTORY, 0);
    if (!fd) return std::unexpected(fd.error());
    return retried([&] { return ops.fsync(fd->get()); });
}

std::string parent_dir(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// "a/b/" gives "b" and "/" gives an empty view. The result points into `path` and lives no longer
// than its text.
std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void set_warning_sink(WarningSink sink) {
    std::lock_guard lock(sink_mutex);
    sink_slot() = std::move(sink);
}

void warn(std::string_view text) {
    std::lock_guard lock(sink_mutex);
    if (sink_slot()) {
        sink_slot()(text);
        return;
    }
    // The view need not end in a zero byte, so its length is passed along.
    std::fprintf(stderr, "marrowvine warning: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace marrowvine::persist::single_file
