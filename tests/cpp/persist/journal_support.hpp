// Fixtures shared by the journal tests: small committed graphs, owned byte
// sources, a scratch directory, and a file system that fails chosen calls.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "graph/traversal_graph.hpp"
#include "persist/dir/fs_ops.hpp"
#include "persist/journal/journal.hpp"
#include "persist/journal/recovery.hpp"
#include "persist/journal/standalone.hpp"

namespace journal_support {

namespace mg = marrowvine::graph;
namespace pj = marrowvine::persist::journal;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// A byte source that owns its bytes.
class OwnedSource final : public marrowvine::persist::snapshot::ByteSource {
 public:
    explicit OwnedSource(std::string bytes, std::size_t step = SIZE_MAX) : bytes_(std::move(bytes)), step_(step) {}
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, bytes_.size() - pos_, step_});
        std::copy_n(bytes_.data() + pos_, n, buffer);
        pos_ += n;
        return n;
    }

 private:
    std::string bytes_;
    std::size_t pos_ = 0;
    std::size_t step_;
};

inline std::unique_ptr<OwnedSource> source(std::string bytes) {
    return std::make_unique<OwnedSource>(std::move(bytes));
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One directory per test process, removed when that process ends (not by a forked child).
inline const std::filesystem::path& scratch_root() {
    struct Root {
        pid_t owner = ::getpid();
        std::filesystem::path path = std::filesystem::temp_directory_path() / ("mv_journal_" + std::to_string(owner));
        ~Root() {
            std::error_code ec;
            if (::getpid() == owner) std::filesystem::remove_all(path, ec);
        }
    };
    static Root root;
    return root.path;
}

inline std::filesystem::path scratch(const std::string& name) {
    auto dir = scratch_root() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Commits one unit that adds vertex `id` with an integer property.
inline mg::GraphResult<void> commit_vertex(mg::TraversalGraph& g, const std::string& id, std::int64_t n = 0) {
    const auto pos = g.begin_undo_unit();
    auto v = g.add_vertex(id, {"node"}, PropertyMap{{"n", ElementProperty::integer(n)}});
    if (!v) {
        g.rollback_undo_unit(pos, mg::RollbackReason::failed("test"));
        return std::unexpected(std::move(v.error()));
    }
    return g.commit_undo_unit(pos);
}

// The ids of the graph's vertices named "v<i>" for i in [0, count).
inline std::vector<std::string> present(const mg::TraversalGraph& g, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i)
        if (g.find_vertex("v" + std::to_string(i))) ids.push_back("v" + std::to_string(i));
    return ids;
}

// A file system that counts the journal's calls and fails the ones chosen; every other call
// goes to the real one.
class FailingCalls final : public marrowvine::persist::dir::FsOps {
 public:
    using Ops = marrowvine::persist::dir::FsOps;
    template <class T>
    using SysResult = marrowvine::persist::dir::SysResult<T>;
    // Write: pwrite or write; Sync: fsync of a file; DirSync: fsync of a directory.
    enum class Op { Write, DataSync, Sync, Truncate, DirSync };
    // Fail the n-th (from 0) call of `op`, counted from now; -1 fails none.
    // Several may be armed at once.
    void fail(Op op, int nth, int err = EIO) {
        if (nth >= 0) armed_.push_back({op, count(op) + nth, err});
    }
    void fail_always(Op op, int err = EIO) { always_[static_cast<int>(op)] = err; }
    int count(Op op) const { return counts_[static_cast<int>(op)]; }
    void clear_always() {
        for (int& a : always_) a = 0;
    }
    // Every call in order.
    mutable std::vector<Op> log;
    // A write that fails after writing only `partial` bytes of the call.
    std::size_t partial = 0;

    SysResult<int> open(const std::string& path, int flags, mode_t mode) const override {
        auto fd = real().open(path, flags, mode);
        if (fd && (flags & O_DIRECTORY) != 0) dirs_.push_back(*fd);
        return fd;
    }
    void close(int fd) const override {
        std::erase(dirs_, fd);
        real().close(fd);
    }
    SysResult<std::size_t> read(int fd, char* buffer, std::size_t size) const override {
        return real().read(fd, buffer, size);
    }
    SysResult<std::size_t> write(int fd, const char* bytes, std::size_t size) const override {
        if (int e = trip(Op::Write)) return std::unexpected(e);
        return real().write(fd, bytes, size);
    }
    SysResult<std::size_t> pread(int fd, char* buffer, std::size_t size, std::uint64_t offset) const override {
        return real().pread(fd, buffer, size, offset);
    }
    SysResult<std::size_t> pwrite(int fd, const char* bytes, std::size_t size, std::uint64_t offset) const override {
        if (int e = trip(Op::Write)) {
            if (partial > 0 && partial < size) (void)real().pwrite(fd, bytes, partial, offset);
            return std::unexpected(e);
        }
        return real().pwrite(fd, bytes, size, offset);
    }
    SysResult<std::uint64_t> lseek(int fd, std::int64_t offset, int whence) const override {
        return real().lseek(fd, offset, whence);
    }
    SysResult<void> fsync(int fd) const override {
        const Op op = std::ranges::find(dirs_, fd) != dirs_.end() ? Op::DirSync : Op::Sync;
        if (int e = trip(op)) return std::unexpected(e);
        return real().fsync(fd);
    }
    SysResult<void> fdatasync(int fd) const override {
        if (int e = trip(Op::DataSync)) return std::unexpected(e);
        return real().fdatasync(fd);
    }
    SysResult<void> ftruncate(int fd, std::uint64_t len) const override {
        if (int e = trip(Op::Truncate)) return std::unexpected(e);
        return real().ftruncate(fd, len);
    }
    SysResult<void> fchmod(int fd, mode_t mode) const override { return real().fchmod(fd, mode); }
    SysResult<void> flock(int fd, int operation) const override { return real().flock(fd, operation); }
    SysResult<void> rename(const std::string& from, const std::string& to) const override {
        return real().rename(from, to);
    }
    SysResult<void> link(const std::string& from, const std::string& to) const override {
        return real().link(from, to);
    }
    SysResult<void> unlink(const std::string& path) const override { return real().unlink(path); }
    SysResult<void> mkdir(const std::string& path, mode_t mode) const override { return real().mkdir(path, mode); }
    SysResult<void> rmdir(const std::string& path) const override { return real().rmdir(path); }
    SysResult<struct stat> stat(const std::string& path) const override { return real().stat(path); }
    SysResult<struct stat> lstat(const std::string& path) const override { return real().lstat(path); }
    SysResult<struct stat> fstat(int fd) const override { return real().fstat(fd); }
    SysResult<std::vector<std::string>> list_dir(const std::string& path) const override {
        return real().list_dir(path);
    }

 private:
    // The errno to fail the call with, or 0.
    int trip(Op op) const {
        const int i = static_cast<int>(op);
        const int n = counts_[i]++;
        log.push_back(op);
        if (always_[i] != 0) return always_[i];
        for (auto it = armed_.begin(); it != armed_.end(); ++it) {
            if (it->op == op && it->at == n) {
                const int err = it->err;
                armed_.erase(it);
                return err;
            }
        }
        return 0;
    }

    mutable int counts_[5] = {0, 0, 0, 0, 0};
    int always_[5] = {0, 0, 0, 0, 0};
    struct Armed {
        Op op;
        int at;
        int err;
    };
    mutable std::vector<Armed> armed_;
    mutable std::vector<int> dirs_;
};

// Recovers the journal files (and the packed snapshot, when given) into a new graph.
inline std::expected<pj::Recovered, marrowvine::persist::PersistError> recover(
    const std::vector<std::string>& journals, std::optional<std::string> snapshot = std::nullopt,
    pj::RecoveryTarget target = pj::RecoveryTarget::latest()) {
    pj::Recovery r;
    r.target = std::move(target);
    if (snapshot) (void)std::move(r).snapshot(source(*snapshot));
    for (const auto& j : journals) (void)std::move(r).journal(source(j));
    return std::move(r).run();
}

}  // namespace journal_support
