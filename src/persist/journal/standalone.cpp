#include "persist/journal/standalone.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "graph/hooks.hpp"

namespace marrowvine::persist::journal {

std::string parent_directory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::expected<void, StartFailure> start_file_journal(graph::TraversalGraph& graph, const std::string& path,
                                                     Durability durability, std::shared_ptr<FileCalls> calls) {
  using error::GraphError;
  auto& log = graph.undo_log();
  // Everything that can refuse comes first: a refused call must not truncate an existing file,
  // least of all the file of the journal already attached.
  if (log.commit_hooks.journal)
    return std::unexpected(StartFailure{GraphError(GraphError::Unsupported{"a second journal on one graph"})});
  if (log.unit_open())
    return std::unexpected(StartFailure{GraphError(GraphError::Unsupported{"attaching a journal while a unit is open"})});
  if (log.commit_seq == UINT64_MAX)
    return std::unexpected(StartFailure{GraphError(GraphError::SequenceOverflow{"commit sequence number"})});

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(StartFailure{StartFailure::CannotCreate{std::strerror(errno)}});
  auto journal = Journal::for_file(fd, durability, calls);  // owns fd from here on

  wal::WalHeader header;
  header.graph_id = graph.graph_id();
  header.first_commit = log.commit_seq + 1;
  header.created_at = graph::clock_micros();
  const std::string bytes = header.encode();
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = calls->pwrite(fd, bytes.data() + done, bytes.size() - done, done);
    if (!n && n.error() == EINTR) continue;
    if (!n || *n == 0)
      return std::unexpected(StartFailure{
          PersistError::io_while("writing the journal header", n ? "failed to write whole buffer" : std::strerror(n.error()))});
    done += *n;
  }
  if (int rc = calls->fdatasync(fd); rc != 0)
    return std::unexpected(StartFailure{PersistError::io_while("writing the journal header", std::strerror(rc))});
  // The header's sync keeps the data; the new name lives in the directory, which needs its own sync.
  if (int rc = calls->sync_directory(parent_directory(path)); rc != 0)
    return std::unexpected(
        StartFailure{PersistError::io_while("syncing the directory of the journal file", std::strerror(rc))});

  journal->set_position(wal::kHeaderBytes, header.first_commit, log.commit_seq);
  if (auto attached = graph.attach_journal(std::move(journal)); !attached)
    return std::unexpected(StartFailure{std::move(attached.error())});
  return {};
}

}  // namespace marrowvine::persist::journal
