#include "persist/journal/standalone.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "graph/hooks.hpp"

namespace marrowvine::persist::journal {

namespace {

dir::IoResult<void> os_failure(int err) { return std::unexpected(dir::IoError::from_errno(err)); }

// A standalone journal file: positioned writes from where the last append or truncate left
// off, so that a record that could not be cut is blanked in its place.
class StandaloneFile final : public JournalFile {
 public:
    StandaloneFile(const dir::FsOps& ops, int fd) : ops_(ops), fd_(fd) {}
    ~StandaloneFile() override { ops_.close(fd_); }
    StandaloneFile(const StandaloneFile&) = delete;
    StandaloneFile& operator=(const StandaloneFile&) = delete;

    dir::IoResult<void> append(std::string_view bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ops_.pwrite(fd_, bytes.data() + done, bytes.size() - done, position_);
            if (!n) {
                if (n.error() == EINTR) continue;
                return os_failure(n.error());
            }
            if (*n == 0)
                return std::unexpected(
                    dir::IoError::with_message(dir::IoKind::WriteZero, "failed to write whole buffer"));
            done += *n;
            position_ += *n;
        }
        return {};
    }
    dir::IoResult<void> flush() override { return {}; }
    dir::IoResult<void> sync() override {
        if (auto s = ops_.fdatasync(fd_); !s) return os_failure(s.error());
        return {};
    }
    // fsync, not fdatasync: the shorter length must be durable.
    dir::IoResult<void> truncate(std::uint64_t length) override {
        position_ = length;
        if (auto t = ops_.ftruncate(fd_, length); !t) return os_failure(t.error());
        if (auto s = ops_.fsync(fd_); !s) return os_failure(s.error());
        return {};
    }

 private:
    const dir::FsOps& ops_;
    int fd_ = -1;
    std::uint64_t position_ = 0;
};

dir::IoResult<void> sync_directory(const dir::FsOps& ops, const std::string& path) {
    auto fd = ops.open(path, O_RDONLY | O_DIRECTORY, 0);
    if (!fd) return os_failure(fd.error());
    auto synced = ops.fsync(*fd);
    ops.close(*fd);
    if (!synced) return os_failure(synced.error());
    return {};
}

}  // namespace

std::string parent_directory(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::expected<void, StartFailure> start_file_journal(graph::TraversalGraph& graph, const std::string& path,
                                                     Durability durability, const dir::FsOps& ops) {
    using error::GraphError;
    auto& log = graph.undo_log();
    // Everything that can refuse comes first: a refused call must not truncate an existing file,
    // least of all the file of the journal already attached.
    if (log.commit_hooks.journal)
        return std::unexpected(StartFailure{GraphError(GraphError::Unsupported{"a second journal on one graph"})});
    if (log.unit_open())
        return std::unexpected(
            StartFailure{GraphError(GraphError::Unsupported{"attaching a journal while a unit is open"})});
    if (log.commit_seq == UINT64_MAX)
        return std::unexpected(StartFailure{GraphError(GraphError::SequenceOverflow{"commit sequence number"})});

    auto fd = ops.open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd) return std::unexpected(StartFailure{StartFailure::CannotCreate{std::strerror(fd.error())}});
    auto file = std::make_unique<StandaloneFile>(ops, *fd);  // owns the descriptor from here on

    wal::WalHeader header;
    header.graph_id = graph.graph_id();
    header.first_commit = log.commit_seq + 1;
    header.created_at = graph::clock_micros();
    if (auto w = file->append(header.encode()); !w)
        return std::unexpected(
            StartFailure{PersistError::io_while("writing the journal header", w.error().display_short())});
    if (auto s = file->sync(); !s)
        return std::unexpected(
            StartFailure{PersistError::io_while("writing the journal header", s.error().display_short())});
    // The header's sync keeps the data; the new name lives in the directory, which needs its own sync.
    if (auto d = sync_directory(ops, parent_directory(path)); !d)
        return std::unexpected(StartFailure{
            PersistError::io_while("syncing the directory of the journal file", d.error().display_short())});

    auto journal = std::make_unique<Journal>(std::move(file), durability);
    journal->set_position(wal::kHeaderBytes, header.first_commit, log.commit_seq);
    if (auto attached = graph.attach_journal(std::move(journal)); !attached)
        return std::unexpected(StartFailure{std::move(attached.error())});
    return {};
}

}  // namespace marrowvine::persist::journal
