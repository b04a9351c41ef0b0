/*
 * Stores named files and directories under one root of the file system, passing its file
 * operations, apart from looking up the current directory, through an FsOps table whose results
 * carry errno values. The named operations run check_name first, then full_path turns the name
 * into a path below the root, and os_error turns a failed call into an IoError. Descriptors sit in
 * an FdGuard until the work ends or a file, reader or lock object takes them over. create,
 * create_dir_all, remove_file and an ordinary rename do not sync the directory, so sync_dir has to
 * follow where the change must be durable; write_atomic and the copying move do their own
 * directory syncs.
 */
#include "persist/dir/fs_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <utility>

#include "value/utf8_check.hpp"

namespace marrowvine::persist::dir {
namespace {

// Data moves through buffers of this size, so a huge length asked for never
// becomes one huge allocation before the file has shown it holds the bytes.
constexpr std::size_t kChunk = 1 << 20;
// Serves both as the FsReader buffer size and as the first read target in FsDir::read when the
// file's length cannot be had.
constexpr std::size_t kReaderBuffer = 65536;

// Takes the error number from the failed result instead of the global errno, so a close made in
// between cannot change what is reported.
std::unexpected<IoError> os_error(int err) { return std::unexpected(IoError::from_errno(err)); }

// Fixes a relative root to the current directory of this moment, so a later chdir does not move
// the store. With "/srv" as current directory, "data" becomes "/srv/data" and an empty root
// becomes "/srv".
std::string resolve_root(const std::string& root) {
    if (!root.empty() && root.front() == '/') return root;
    char buf[PATH_MAX];
    // Without a current directory the root stays relative; nothing better exists.
    if (::getcwd(buf, sizeof buf) == nullptr) return root;
    std::string cwd = buf;
    if (root.empty()) return cwd;
    // When the current directory is "/", it already ends in a slash, and "data" becomes "/data"
    // rather than "//data".
    if (cwd.back() != '/') cwd += '/';
    return cwd + root;
}

// The directory part of a path and its last component, as the path spells them.
std::optional<std::string> parent_of(const std::string& path) {
    // Trailing slashes go first, otherwise "/a/b/" would yield "/a/b" as its own parent instead of
    // "/a". The loop keeps one character, so "/" stays "/" and is then answered with no parent.
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p.empty() || p == "/") return std::nullopt;
    const auto slash = p.rfind('/');
    // A bare name such as "x" lies in the current directory, and "/x" below lies in the root;
    // cutting at the slash would give an empty path for the latter.
    if (slash == std::string_view::npos) return std::string(".");
    if (slash == 0) return std::string("/");
    return std::string(p.substr(0, slash));
}

// Gives the name that move_by_copy builds its staging path from. "/a/b/" gives "b", while "/", "."
// and ".." give nothing, because they are not names an entry could be created under.
std::optional<std::string> last_component(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const auto slash = p.rfind('/');
    if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
    if (p.empty() || p == "/" || p == "." || p == "..") return std::nullopt;
    return std::string(p);
}

// Writes all of `bytes`, repeating interrupted and short writes.
IoResult<void> write_fully(const FsOps& ops, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ops.write(fd, bytes.data(), bytes.size());
        if (!n) {
            if (n.error() == EINTR) continue;
            return os_error(n.error());
        }
        // A write that reports zero bytes for a non-empty buffer becomes an error, since repeating
        // it could loop forever.
        if (*n == 0) return std::unexpected(IoError::with_message(IoKind::WriteZero, "failed to write whole buffer"));
        bytes.remove_prefix(*n);
    }
    return {};
}

// Makes one successful read, repeating only interrupted ones. The result may be shorter than
// `size`, so callers that need an exact count must loop; zero for a non-zero `size` means the end
// of the file.
IoResult<std::size_t> read_some(const FsOps& ops, int fd, char* buffer, std::size_t size) {
    for (;;) {
        auto n = ops.read(fd, buffer, size);
        if (n) return *n;
        if (n.error() != EINTR) return os_error(n.error());
    }
}

// Syncing a directory makes the names in it durable, such as those left by a create, rename or
// unlink. A sync of the file alone does not promise that its name survives a crash.
IoResult<void> sync_dir_path(const FsOps& ops, const std::string& path) {
    auto fd = ops.open(path, O_RDONLY, 0);
    if (!fd) return os_error(fd.error());
    auto synced = ops.fsync(*fd);
    // The descriptor is closed before the sync result is looked at, so it is released on both
    // outcomes.
    ops.close(*fd);
    if (!synced) return os_error(synced.error());
    return {};
}

// Closes the descriptor when it goes out of scope unless released.
class FdGuard {
 public:
    // Keeps a reference to `ops`, as do the file, reader and lock classes below, so the table must
    // outlive each of these objects.
    FdGuard(const FsOps& ops, int fd) : ops_(ops), fd_(fd) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() {
        if (fd_ >= 0) ops_.close(fd_);
    }
    int get() const { return fd_; }
    // Leaves -1 behind, which the destructor skips; the caller now has to close the descriptor, or
    // pass it to an object that does.
    int release() { return std::exchange(fd_, -1); }

 private:
    const FsOps& ops_;
    int fd_;
};

// Owns its descriptor and writes at the descriptor's current offset, which FsDir::create leaves at
// 0 and open_write moves to the requested place.
class FsFile final : public StoreFile {
 public:
    FsFile(const FsOps& ops, int fd) : ops_(ops), fd_(fd) {}
    ~FsFile() override { ops_.close(fd_); }
    // Passes on a single write: it may take fewer bytes than given, and an interruption comes back
    // as an error, so repeating is left to the caller.
    IoResult<std::size_t> write(std::string_view bytes) override {
        auto n = ops_.write(fd_, bytes.data(), bytes.size());
        if (!n) return os_error(n.error());
        return *n;
    }
    // Writes go straight to the descriptor with no buffer here, so there is nothing to push out;
    // durability comes from sync.
    IoResult<void> flush() override { return {}; }
    IoResult<void> sync() override {
        if (auto r = ops_.fdatasync(fd_); !r) return os_error(r.error());
        return {};
    }
    IoResult<void> set_len(std::uint64_t len) override {
        if (auto r = ops_.ftruncate(fd_, len); !r) return os_error(r.error());
        // ftruncate does not move the offset. After cutting a 100-byte file to 40, the next write
        // would still land at 100 and leave a gap of zeros, so the offset is set to the new end.
        if (auto r = ops_.lseek(fd_, static_cast<std::int64_t>(len), SEEK_SET); !r) return os_error(r.error());
        if (auto r = ops_.fsync(fd_); !r) return os_error(r.error());
        return {};
    }

 private:
    const FsOps& ops_;
    int fd_;
};

// Gathers small reads into large ones. The bytes from pos_ up to end_ in buffer_ are read but not
// yet handed out, and pos_ equal to end_ means that none are left.
class FsReader final : public StoreReader {
 public:
    FsReader(const FsOps& ops, int fd) : ops_(ops), fd_(fd) {}
    ~FsReader() override { ops_.close(fd_); }
    IoResult<std::size_t> read(char* buffer, std::size_t size) override {
        // The file is touched only once the buffer is used up, so even a large request first gets
        // the buffered rest, and bytes are neither skipped nor reordered.
        if (pos_ == end_) {
            // A request at least as large as the buffer skips it.
            if (size >= kReaderBuffer) return read_some(ops_, fd_, buffer, size);
            // The buffer is allocated on the first small request, so a reader used only for large
            // ones never pays for it.
            if (buffer_.empty()) buffer_.resize(kReaderBuffer);
            auto n = read_some(ops_, fd_, buffer_.data(), buffer_.size());
            if (!n) return n;
            pos_ = 0;
            // At the end of the file this is 0, so the copy below takes nothing and the caller
            // gets 0.
            end_ = *n;
        }
        // May return less than asked although more of the file follows: with 10 bytes buffered, a
        // request for 100 gets 10, and the next call refills.
        const std::size_t take = std::min(size, end_ - pos_);
        std::copy_n(buffer_.data() + pos_, take, buffer);
        pos_ += take;
        return take;
    }

 private:
    const FsOps& ops_;
    int fd_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// The lock lives exactly as long as this token, so the holder must keep it for the whole protected
// work.
class HeldLock final : public LockToken {
 public:
    HeldLock(const FsOps& ops, int fd) : ops_(ops), fd_(fd) {}
    // Closing the descriptor releases the flock.
    ~HeldLock() override { ops_.close(fd_); }

 private:
    const FsOps& ops_;
    int fd_;
};

// Whether every entry below the directory `inner` is also below `outer`, of the
// same kind and, for files, with the same content.
IoResult<bool> tree_within(const FsOps& ops, const std::string& inner, const std::string& outer) {
    // The check runs one way: extra entries in `outer` are not noticed. If `inner` holds "a" and
    // `outer` holds "a" and "b", the answer is true; swapped, it is false. rename relies on this
    // before it deletes the source.
    auto names = ops.list_dir(inner);
    if (!names) return os_error(names.error());
    for (const auto& name : *names) {
        const std::string a = inner + "/" + name;
        const std::string b = outer + "/" + name;
        auto sa = ops.stat(a);
        if (!sa) return os_error(sa.error());
        auto sb = ops.stat(b);
        if (!sb) {
            // Only a missing counterpart is a plain "no". Other failures are passed on as errors,
            // so an unreadable target is not mistaken for a differing one.
            if (sb.error() == ENOENT) return false;
            return os_error(sb.error());
        }
        if (S_ISDIR(sa->st_mode) != S_ISDIR(sb->st_mode)) return false;
        if (S_ISDIR(sa->st_mode)) {
            auto same = tree_within(ops, a, b);
            // Hands both an error and a "no" straight up, so the first difference ends the whole
            // walk.
            if (!same || !*same) return same;
            continue;
        }
        // Only regular files are compared (opening a FIFO would wait forever);
        // anything else counts as a difference, so nothing is removed.
        if (!S_ISREG(sa->st_mode) || !S_ISREG(sb->st_mode)) return false;
        // Differing sizes settle the matter without opening either file.
        if (sa->st_size != sb->st_size) return false;
        auto fa = ops.open(a, O_RDONLY, 0);
        if (!fa) return os_error(fa.error());
        FdGuard ga(ops, *fa);
        auto fb = ops.open(b, O_RDONLY, 0);
        if (!fb) return os_error(fb.error());
        FdGuard gb(ops, *fb);
        std::string ba(kChunk, '\0');
        std::string bb(kChunk, '\0');
        for (;;) {
            auto na = read_some(ops, ga.get(), ba.data(), ba.size());
            if (!na) return std::unexpected(na.error());
            std::size_t got = 0;
            // The two reads may come back with different lengths, so the second file is read until
            // it has given as many bytes as the first. If the first gives 700 and the second 300,
            // another 400 are asked for before comparing.
            while (got < *na) {
                auto nb = read_some(ops, gb.get(), bb.data() + got, *na - got);
                if (!nb) return std::unexpected(nb.error());
                if (*nb == 0) return false;
                got += *nb;
            }
            if (std::string_view(ba.data(), *na) != std::string_view(bb.data(), *na)) return false;
            if (*na == 0) break;
        }
    }
    return true;
}

// Copies content and permission bits, and syncs the new file but not the directory it lies in;
// copy_all or the caller of move_by_copy's steps handles that.
IoResult<void> copy_file(const FsOps& ops, const std::string& from, const std::string& to) {
    auto in = ops.open(from, O_RDONLY, 0);
    if (!in) return os_error(in.error());
    FdGuard gin(ops, *in);
    auto st = ops.fstat(gin.get());
    if (!st) return os_error(st.error());
    auto out = ops.open(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!out) return os_error(out.error());
    FdGuard gout(ops, *out);
    std::string buf(kChunk, '\0');
    for (;;) {
        auto n = read_some(ops, gin.get(), buf.data(), buf.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        if (auto w = write_fully(ops, gout.get(), std::string_view(buf.data(), *n)); !w) return w;
    }
    // The mode given to open is narrowed by the umask, so the source's bits are set explicitly:
    // under umask 022 a source of 0664 would otherwise arrive as 0644. This comes before the fsync
    // so that the sync covers the mode too.
    if (auto r = ops.fchmod(gout.get(), st->st_mode & 07777); !r) return os_error(r.error());
    if (auto r = ops.fsync(gout.get()); !r) return os_error(r.error());
    return {};
}

}  // namespace

IoResult<void> remove_all(const FsOps& ops, const std::string& path) {
    // lstat looks at a symbolic link itself, so a link to a directory is unlinked and the tree it
    // points to is left alone.
    auto st = ops.lstat(path);
    if (!st) return os_error(st.error());
    if (!S_ISDIR(st->st_mode)) {
        if (auto r = ops.unlink(path); !r) return os_error(r.error());
        return {};
    }
    // Children go before their directory, because rmdir accepts only an empty one. The recursion
    // needs list_dir to leave out "." and "..". The first failure stops the walk and leaves the
    // remaining entries in place.
    auto names = ops.list_dir(path);
    if (!names) return os_error(names.error());
    for (const auto& name : *names)
        if (auto r = remove_all(ops, path + "/" + name); !r) return r;
    if (auto r = ops.rmdir(path); !r) return os_error(r.error());
    return {};
}

// Unlike remove_all this uses stat, so links are followed and the copy holds what they point to.
IoResult<void> copy_all(const FsOps& ops, const std::string& from, const std::string& to) {
    auto st = ops.stat(from);
    if (!st) return os_error(st.error());
    if (!S_ISDIR(st->st_mode)) return copy_file(ops, from, to);
    // Fails if `to` already exists, so a directory copy never merges into an older one;
    // move_by_copy clears its staging path for this reason.
    if (auto r = ops.mkdir(to, 0777); !r) return os_error(r.error());
    auto names = ops.list_dir(from);
    if (!names) return os_error(names.error());
    for (const auto& name : *names)
        if (auto r = copy_all(ops, from + "/" + name, to + "/" + name); !r) return r;
    // Synced last, once all the names are in it; each subdirectory has done the same for itself by
    // then.
    return sync_dir_path(ops, to);
}

IoResult<void> sync_parent(const FsOps& ops, const std::string& path) {
    auto parent = parent_of(path);
    // The file system root has no parent entry to sync, which counts as success.
    if (!parent) return {};
    return sync_dir_path(ops, *parent);
}

// resolved_ is computed from root_, as the parameter has been moved from by then, so root_ must
// stay declared before resolved_ in the class.
FsDir::FsDir(std::string root, const FsOps& ops) : root_(std::move(root)), resolved_(resolve_root(root_)), ops_(ops) {}

// Every kind other than Writer uses the same file, so those kinds contend with each other but not
// with the writer.
const char* FsDir::lock_file(LockKind kind) { return kind == LockKind::Writer ? "LOCK" : "BACKUP"; }

// Shows the root as it was given, not the resolved path.
std::string FsDir::debug() const { return fmt::format("FsDir {{ root: {} }}", quoted(root_)); }

// An empty name stands for the root itself. With the root "/srv/db", the name "a/b" gives
// "/srv/db/a/b".
std::string FsDir::full_path(std::string_view name) const {
    if (name.empty()) return resolved_;
    std::string path = resolved_;
    if (!path.empty() && path.back() != '/') path += '/';
    path.append(name);
    return path;
}

IoResult<std::optional<EntryKind>> FsDir::entry_kind(std::string_view name) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    auto st = ops_.stat(full_path(name));
    if (!st) {
        // A missing entry is a normal answer here, an empty optional, and not an error.
        if (st.error() == ENOENT) return std::nullopt;
        return os_error(st.error());
    }
    // Anything that is not a directory after following links is reported as a file, including
    // sockets and devices.
    return S_ISDIR(st->st_mode) ? EntryKind::Dir : EntryKind::File;
}

IoResult<std::vector<DirEntry>> FsDir::list(std::string_view name) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    const std::string path = full_path(name);
    auto names = ops_.list_dir(path);
    if (!names) return os_error(names.error());
    std::vector<DirEntry> entries;
    entries.reserve(names->size());
    for (auto& entry : *names) {
        // Names that are not valid UTF-8 are left out of the result without an error.
        if (!value::is_valid_utf8(entry)) continue;
        auto st = ops_.stat(path + "/" + entry);
        // An entry whose stat fails, such as a dangling link or one removed since the listing, is
        // reported as a file instead of failing the whole list.
        const bool is_dir = st && S_ISDIR(st->st_mode);
        entries.push_back(DirEntry{std::move(entry), is_dir ? EntryKind::Dir : EntryKind::File});
    }
    return entries;
}

IoResult<std::uint64_t> FsDir::file_len(std::string_view name) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    auto st = ops_.stat(full_path(name));
    if (!st) return os_error(st.error());
    return static_cast<std::uint64_t>(st->st_size);
}

IoResult<std::string> FsDir::read(std::string_view name, std::uint64_t limit) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    auto fd = ops_.open(full_path(name), O_RDONLY, 0);
    if (!fd) return os_error(fd.error());
    FdGuard guard(ops_, *fd);
    std::string out;
    // Stop once one byte past the limit has arrived: that is enough to refuse.
    const std::uint64_t want = limit == UINT64_MAX ? limit : limit + 1;
    // The buffer follows what the file holds, not the limit: sized by the file's
    // length and one byte more (to see its end without growing), at most one
    // chunk at first, then grown while the file keeps giving bytes. The length
    // is only a hint: the reads alone decide what the result holds.
    std::uint64_t target = kReaderBuffer;
    // For a 100-byte file and a limit of 1000, `want` is 1001 and the target is 101. The first
    // read asks for 101 and gets 100, and the second asks for 1 and gets 0, which ends the loop
    // without growing the buffer.
    if (auto st = ops_.fstat(guard.get()); st && st->st_size >= 0)
        target = std::min<std::uint64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st->st_size), want - 1) + 1,
                                         kChunk);
    for (;;) {
        if (out.size() == want) break;
        // Doubles the target up to one chunk and then adds a chunk at a time: 64 KiB, 128 KiB and
        // so on to 1 MiB, then 2 MiB, 3 MiB.
        if (out.size() == target) target += std::min<std::uint64_t>(target, kChunk);
        const std::size_t ask = static_cast<std::size_t>(std::min(target, want) - out.size());
        const std::size_t at = out.size();
        // The callback below can return only the new length, so a read error is carried out
        // through this variable and the string keeps its earlier length.
        std::optional<IoError> failure;
        // Only the bytes the read delivers are kept; the rest is never filled in.
        out.resize_and_overwrite(at + ask, [&](char* data, std::size_t) {
            auto n = read_some(ops_, guard.get(), data + at, ask);
            if (!n) failure = std::move(n.error());
            return at + (n ? *n : 0);
        });
        if (failure) return std::unexpected(std::move(*failure));
        if (out.size() == at) break;
    }
    // With a limit of 4 and a 10-byte file, `want` is 5, so five bytes arrive and the file is
    // refused; a file of exactly 4 bytes passes.
    if (out.size() > limit)
        return std::unexpected(
            IoError::with_message(IoKind::InvalidData, fmt::format("{} is larger than {} bytes", name, limit)));
    return out;
}

// Returns exactly `len` bytes or an error; a file that ends early is not answered with a shorter
// string. A `len` of 0 gives an empty string, though the file must still open.
IoResult<std::string> FsDir::read_range(std::string_view name, std::uint64_t offset, std::uint64_t len) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    auto fd = ops_.open(full_path(name), O_RDONLY, 0);
    if (!fd) return os_error(fd.error());
    FdGuard guard(ops_, *fd);
    // lseek takes a signed offset, so a larger value would turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return os_error(EINVAL);
    if (auto at = ops_.lseek(guard.get(), static_cast<std::int64_t>(offset), SEEK_SET); !at)
        return os_error(at.error());
    std::string out;
    while (out.size() < len) {
        // A length of 2.5 MiB is read in steps of 1, 1 and 0.5 MiB, and a false length fails at
        // the end of the file before more memory is taken.
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(len - out.size(), kChunk));
        const std::size_t at = out.size();
        out.resize(at + step);
        std::size_t got = 0;
        while (got < step) {
            auto n = read_some(ops_, guard.get(), out.data() + at + got, step - got);
            if (!n) return std::unexpected(n.error());
            if (*n == 0)
                return std::unexpected(IoError::with_message(IoKind::UnexpectedEof, "failed to fill whole buffer"));
            got += *n;
        }
    }
    return out;
}

IoResult<std::unique_ptr<StoreReader>> FsDir::open_read(std::string_view name) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    auto fd = ops_.open(full_path(name), O_RDONLY, 0);
    if (!fd) return os_error(fd.error());
    // The reader takes over the descriptor and closes it when destroyed.
    return std::make_unique<FsReader>(ops_, *fd);
}

IoResult<void> FsDir::create_dir_all(std::string_view name) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    const std::string path = full_path(name);
    // Make each missing directory from the top down; an existing one is fine.
    for (std::size_t at = 1;; ++at) {
        // Each round extends the prefix to the next slash. For "/srv/db/a" the prefixes are
        // "/srv", "/srv/db" and the full path; starting at 1 steps over the leading slash. The
        // root directory itself is therefore created too when missing.
        at = path.find('/', at);
        const std::string prefix = path.substr(0, at);
        if (!prefix.empty() && prefix != "/") {
            auto made = ops_.mkdir(prefix, 0777);
            if (!made && made.error() != EEXIST) return os_error(made.error());
            // EEXIST does not tell what is there, so stat decides: a directory or a link to one is
            // accepted, and a file in the way is an error.
            if (!made) {
                auto st = ops_.stat(prefix);
                if (!st) return os_error(st.error());
                if (!S_ISDIR(st->st_mode)) return os_error(EEXIST);
            }
        }
        if (at == std::string::npos) break;
    }
    return {};
}

IoResult<std::unique_ptr<StoreFile>> FsDir::create(std::string_view name, bool exclusive) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    // An exclusive create fails on an existing name, while the other form empties the existing
    // file.
    const int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
    auto fd = ops_.open(full_path(name), flags, 0666);
    if (!fd) return os_error(fd.error());
    return std::make_unique<FsFile>(ops_, *fd);
}

IoResult<std::unique_ptr<StoreFile>> FsDir::open_write(std::string_view name, std::uint64_t offset) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    // Neither creates nor truncates: the file must exist, and bytes past the written range stay as
    // they are.
    auto fd = ops_.open(full_path(name), O_WRONLY, 0);
    if (!fd) return os_error(fd.error());
    FdGuard guard(ops_, *fd);
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return os_error(EINVAL);
    if (auto at = ops_.lseek(guard.get(), static_cast<std::int64_t>(offset), SEEK_SET); !at)
        return os_error(at.error());
    // Released only after the seek worked; until then the guard closes the descriptor on each
    // error return.
    return std::make_unique<FsFile>(ops_, guard.release());
}

// Creates the file if needed and returns success only after the data is synced. A failed write may
// leave a part of `bytes` at the end of the file.
IoResult<void> FsDir::append(std::string_view name, std::string_view bytes) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    auto fd = ops_.open(full_path(name), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (!fd) return os_error(fd.error());
    FdGuard guard(ops_, *fd);
    if (auto w = write_fully(ops_, guard.get(), bytes); !w) return w;
    if (auto s = ops_.fdatasync(guard.get()); !s) return os_error(s.error());
    return {};
}

IoResult<void> FsDir::write_atomic(std::string_view name, std::string_view bytes) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    // The temporary file sits beside the target, so the rename stays within one directory and
    // replaces the target in one step. The longer name is checked as well, since a name can pass
    // while its ".tmp" form does not.
    const std::string tmp_name = fmt::format("{}.tmp", name);
    if (auto ok = check_name(tmp_name); !ok) return std::unexpected(ok.error());
    const std::string target = full_path(name);
    const std::string tmp = full_path(tmp_name);
    // O_TRUNC lets a leftover from an interrupted run be reused.
    auto fd = ops_.open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd) return os_error(fd.error());
    // Runs as its own scope so that the guard has closed the descriptor before a failure is
    // cleaned up below. The sync must come before the rename, otherwise a crash could leave the
    // target's name on incomplete data.
    auto replaced = [&]() -> IoResult<void> {
        FdGuard guard(ops_, *fd);
        if (auto w = write_fully(ops_, guard.get(), bytes); !w) return w;
        // fsync, not fdatasync: the new file's length must be durable with its data.
        if (auto s = ops_.fsync(guard.get()); !s) return os_error(s.error());
        // Released first, so the guard does not close the same number a second time.
        ops_.close(guard.release());
        if (auto r = ops_.rename(tmp, target); !r) return os_error(r.error());
        return {};
    }();
    if (!replaced) {
        (void)ops_.unlink(tmp);
        return replaced;
    }
    // The rename becomes durable with the directory that holds it: "a/b" syncs "a", and "x" syncs
    // the root through the empty name. An error from here on means the new content is already in
    // place but may not survive a crash.
    const auto slash = name.rfind('/');
    return sync_dir(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash));
}

IoResult<void> FsDir::rename(std::string_view from, std::string_view to) const {
    if (auto ok = check_name(from); !ok) return std::unexpected(ok.error());
    if (auto ok = check_name(to); !ok) return std::unexpected(ok.error());
    const std::string source = full_path(from);
    const std::string target = full_path(to);
    auto st_to = ops_.stat(target);
    auto st_from = ops_.stat(source);
    // Only two existing directories need this path, as rename(2) refuses to replace a directory
    // that is not empty. The other cases go straight to the rename below.
    if (st_to && S_ISDIR(st_to->st_mode) && st_from && S_ISDIR(st_from->st_mode)) {
        // One directory under two names (the same name, or a link to it): like
        // rename(2) onto itself, nothing to do, and above all nothing to remove.
        if (st_to->st_dev == st_from->st_dev && st_to->st_ino == st_from->st_ino) return {};
        // Taken as a move that already happened (a re-run of an interrupted one).
        // Removing the source is safe only when the target holds all of it; an
        // interrupted copy-and-remove may have left part of the source already gone.
        auto within = tree_within(ops_, source, target);
        if (!within) return std::unexpected(within.error());
        if (!*within)
            return std::unexpected(IoError::with_message(
                IoKind::AlreadyExists,
                fmt::format("cannot move {} onto the existing directory {}: the existing directory does not hold "
                            "the same files",
                            quoted(from), quoted(to))));
        if (auto r = remove_all(ops_, source); !r) return r;
        return sync_parent(ops_, source);
    }
    auto renamed = ops_.rename(source, target);
    if (renamed) return {};
    // EXDEV means the two paths lie on different file systems, where only a copy can move the
    // data.
    if (renamed.error() != EXDEV) return os_error(renamed.error());
    return move_by_copy(from, to);
}

// Copies to a staging path, renames that into place, and only then removes the source. A stop
// before the rename leaves the source whole; a stop during the removal of a directory leaves a
// complete target, which a repeated rename recognises through tree_within.
IoResult<void> FsDir::move_by_copy(std::string_view from, std::string_view to) const {
    const std::string source = full_path(from);
    const std::string target = full_path(to);
    auto component = last_component(target);
    if (!component) return std::unexpected(IoError::with_message(IoKind::InvalidInput, "no target name"));
    const auto parent = parent_of(target);
    // Placed in the target's own directory so that the final rename does not cross file systems:
    // "/mnt/b/seg" is staged as "/mnt/b/tmp-xdev-seg".
    const std::string staging = fmt::format("{}/tmp-xdev-{}", parent ? *parent : std::string("."), *component);
    // Clears what an interrupted move left behind; copy_all could not create its directory over
    // it.
    if (ops_.lstat(staging))
        if (auto r = remove_all(ops_, staging); !r) return r;
    if (auto r = copy_all(ops_, source, staging); !r) return r;
    if (auto r = ops_.rename(staging, target); !r) return os_error(r.error());
    // The new name must be durable before the source goes, or a crash could lose both.
    if (auto r = sync_parent(ops_, target); !r) return r;
    if (auto r = remove_all(ops_, source); !r) return r;
    return sync_parent(ops_, source);
}

// The file must exist. A `len` beyond its end extends it with zeros, and the fsync makes the new
// length durable.
IoResult<void> FsDir::truncate(std::string_view name, std::uint64_t len) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    auto fd = ops_.open(full_path(name), O_WRONLY, 0);
    if (!fd) return os_error(fd.error());
    FdGuard guard(ops_, *fd);
    if (auto r = ops_.ftruncate(guard.get(), len); !r) return os_error(r.error());
    if (auto r = ops_.fsync(guard.get()); !r) return os_error(r.error());
    return {};
}

// A missing file is an error here, whereas remove_tree treats a missing name as done.
IoResult<void> FsDir::remove_file(std::string_view name) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    if (auto r = ops_.unlink(full_path(name)); !r) return os_error(r.error());
    return {};
}

IoResult<void> FsDir::remove_tree(std::string_view name) const {
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    auto removed = remove_all(ops_, full_path(name));
    // Makes a repeated removal succeed when the tree has already gone.
    if (!removed && removed.error().kind == IoKind::NotFound) return {};
    return removed;
}

IoResult<void> FsDir::sync_dir(std::string_view name) const {
    // write_atomic and sync_root_entry pass an empty name for the root, so check_name has to
    // accept it.
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    return sync_dir_path(ops_, full_path(name));
}

// Makes the root directory's own name durable, which syncing the root itself does not do. For
// "/srv/db/" it syncs "/srv", and for "/" it syncs "/" again.
IoResult<void> FsDir::sync_root_entry() const {
    std::string parent = resolved_;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const auto slash = parent.rfind('/');
    parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : parent.substr(0, slash));
    // The parent lies outside the store, but its sync still goes through this store's file operations.
    return FsDir(parent, ops_).sync_dir("");
}

IoResult<std::unique_ptr<LockToken>> FsDir::lock(LockKind kind) const {
    // The file is only something to lock and stays behind afterwards; its existence does not mean
    // that the lock is held.
    auto fd = ops_.open(full_path(lock_file(kind)), O_WRONLY | O_CREAT, 0666);
    if (!fd) return os_error(fd.error());
    FdGuard guard(ops_, *fd);
    if (kind == LockKind::BackupShared) {
        // The shared backup lock waits until it is granted, while the exclusive kinds below return
        // at once.
        if (auto r = ops_.flock(guard.get(), LOCK_SH); !r) return os_error(r.error());
    } else if (!ops_.flock(guard.get(), LOCK_EX | LOCK_NB)) {
        // A lock that was not obtained is a successful result holding a null token, so callers
        // must test the pointer as well as the result.
        return std::unique_ptr<LockToken>();
    }
    return std::make_unique<HeldLock>(ops_, guard.release());
}

}  // namespace marrowvine::persist::dir
