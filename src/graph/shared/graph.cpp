/*
 * Puts a lock around a TraversalGraph and runs whole operations on it. read() and write() hand out
 * guards that keep the lock until they are destroyed, and they return an error when the calling
 * thread already holds the lock or the lock is orphaned. Operations that change definitions,
 * import data or copy edges take the write guard, open an undo unit, and commit it or roll it back
 * before the guard goes. run_unit instead moves the graph into a temporary handle for the caller's
 * body and puts it back on every way out, while this handle stays locked.
 */
#include "graph/shared/graph.hpp"

#include <cerrno>
#include <fstream>
#include <ostream>
#include <utility>

#include "graph/subgraph.hpp"

namespace marrowvine::graph::shared {

namespace {


BoxedTraverserError boxed(error::GraphError e) { return std::make_unique<error::TraverserError>(std::move(e)); }

}  // namespace

// Refusing is the only useful answer here: a thread that waited for a lock it holds itself would
// never wake.
error::GraphError reentrant_lock_error() {
  return error::GraphError(error::GraphError::Unsupported{
      "an operation on a graph whose lock this thread already holds (the graph that the running traversal or "
      "unit works on); run it after that traversal or unit has ended"});
}

namespace {

error::GraphError orphaned_lock_error() {
  return error::GraphError(error::GraphError::Unsupported{
      "use, in a forked child process, of a graph that another thread of the parent was using at the fork (its "
      "state is unknown and its lock can never be released; make a new graph in the child)"});
}

}  // namespace

// The moved-from guard gets a null lock, so the destructor of just one guard releases it. Its
// graph_ pointer stays set but is no longer covered by a lock, so a moved-from guard must not be
// used.
GraphRead::GraphRead(GraphRead&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), graph_(o.graph_) {}
GraphRead::~GraphRead() {
  if (lock_) lock_->unlock_shared();
}
GraphWrite::GraphWrite(GraphWrite&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), graph_(o.graph_) {}
GraphWrite::~GraphWrite() {
  if (lock_) lock_->unlock();
}

Graph::Graph(TraversalGraph graph, SnapshotWriter writer)
    : graph_(std::move(graph)), snapshot_writer_(std::move(writer)) {}

Graph::Graph() = default;

std::shared_ptr<Graph> Graph::new_(TraversalGraph graph) { return std::make_shared<Graph>(std::move(graph)); }

std::shared_ptr<Graph> Graph::new_persistent(TraversalGraph graph, SnapshotWriter writer) {
  return std::make_shared<Graph>(std::move(graph), std::move(writer));
}

// The two refusals come before the lock call because lock_shared_unheld relies on the thread not
// holding the lock. The guard returned here must end before the same thread calls read() or
// write() on this handle again, or that call is refused.
std::expected<GraphRead, error::GraphError> Graph::read() const {
  note_locked();
  if (lock_.held_by_this_thread()) return std::unexpected(reentrant_lock_error());
  if (lock_.orphaned()) return std::unexpected(orphaned_lock_error());
  lock_.lock_shared_unheld();
  return GraphRead(&lock_, &graph_);
}

// Same order of tests as read(), but the lock is exclusive: it waits for running readers and keeps
// new ones out until the guard ends.
std::expected<GraphWrite, error::GraphError> Graph::write() {
  note_locked();
  if (lock_.held_by_this_thread()) return std::unexpected(reentrant_lock_error());
  if (lock_.orphaned()) return std::unexpected(orphaned_lock_error());
  lock_.lock_unheld();
  return GraphWrite(&lock_, &graph_);
}

// Does not wait. An empty result means either that this thread holds the lock or that try_lock
// failed, and the caller cannot tell which. There is no test for an orphaned lock here;
// compact_before_reads makes it before calling.
std::optional<GraphWrite> Graph::try_write() {
  note_locked();
  if (lock_.held_by_this_thread() || !lock_.try_lock()) return std::nullopt;
  return GraphWrite(&lock_, &graph_);
}

// Compaction is opportunistic: if the lock cannot be had at once, nothing happens and a later call
// can do the work. Callers must therefore not count on a compacted graph afterwards.
void Graph::compact_before_reads() {
  if (!graph_.adjacency_compaction_due() || lock_.orphaned()) return;
  if (auto w = try_write()) w->graph().compact_adjacency_if_due();
}

std::expected<StorageCapabilities, error::GraphError> Graph::capabilities() const {
  auto guard = read();
  if (!guard) return std::unexpected(std::move(guard.error()));
  // The answer is constant and reads nothing from the graph. Taking the guard first means a
  // reentrant or orphaned lock is reported here as it is by the other operations.
  return StorageCapabilities{true, true, false, false, false, true};
}

std::expected<std::uint64_t, error::GraphError> Graph::last_commit_seq() const {
  auto guard = read();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return guard->graph().undo_log().commit_seq;
}

std::expected<GraphStatistics, error::GraphError> Graph::statistics() const {
  auto guard = read();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return guard->graph().statistics();
}

// On success the optional holds a value; a refused lock is reported as an error, not as an empty
// optional.
std::expected<std::optional<memory::MemoryUsage>, error::GraphError> Graph::memory_usage() const {
  auto guard = read();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return std::optional<memory::MemoryUsage>(memory::compute(guard->graph()));
}

std::expected<ElementProperty, BoxedTraverserError> Graph::listing(std::optional<std::uint64_t> limit) const {
  auto guard = read();
  if (!guard) return std::unexpected(boxed(std::move(guard.error())));
  return subgraph::graph_listing(guard->graph(), limit);
}

std::expected<std::optional<schema::GraphSchema>, BoxedTraverserError> Graph::get_schema() const {
  auto guard = read();
  if (!guard) return std::unexpected(boxed(std::move(guard.error())));
  return guard->graph().get_schema();
}

// The schema operations are those of a traversal source over the locked graph without restrictions:
// nothing is authorized here, the callers that authorize do so before calling.
std::expected<void, BoxedTraverserError> Graph::set_schema(schema::GraphSchema schema) {
  auto guard = write();
  if (!guard) return std::unexpected(boxed(std::move(guard.error())));
  if (auto set = schema_ops::set_in_unit(guard->graph(), std::move(schema)); !set) {
    return std::unexpected(boxed(std::move(set.error())));
  }
  return {};
}

// One write guard covers both reading the current schema and storing the patched one, so no other
// writer can slip in between the two.
std::expected<schema::GraphSchema, BoxedTraverserError> Graph::patch_schema(const schema::SchemaPatch& patch) {
  auto guard = write();
  if (!guard) return std::unexpected(boxed(std::move(guard.error())));
  auto next = schema_ops::patch_in_unit(guard->graph(), patch);
  if (!next) return std::unexpected(std::make_unique<error::TraverserError>(std::move(next.error())));
  return std::move(*next);
}

std::expected<schema::SchemaValidation, BoxedTraverserError> Graph::validate_schema(
    const schema::GraphSchema& proposed) const {
  auto guard = read();
  if (!guard) return std::unexpected(boxed(std::move(guard.error())));
  return schema_ops::validation(guard->graph(), proposed);
}

std::expected<schema::SchemaValidation, BoxedTraverserError> Graph::validate_schema_patch(
    const schema::SchemaPatch& patch) const {
  auto guard = read();
  if (!guard) return std::unexpected(boxed(std::move(guard.error())));
  auto checked = schema_ops::validate_patch(guard->graph(), patch);
  if (!checked) return std::unexpected(std::make_unique<error::TraverserError>(std::move(checked.error())));
  return std::move(*checked);
}

std::expected<schema::GraphSchema, BoxedTraverserError> Graph::infer_schema() const {
  auto guard = read();
  if (!guard) return std::unexpected(boxed(std::move(guard.error())));
  return schema_ops::infer(guard->graph());
}

std::expected<schema::SchemaDiff, BoxedTraverserError> Graph::diff_schema(const schema::GraphSchema& proposed) const {
  auto guard = read();
  if (!guard) return std::unexpected(boxed(std::move(guard.error())));
  return schema_ops::diff(guard->graph(), proposed);
}

std::expected<std::vector<definition::Definition>, error::GraphError> Graph::definitions(
    std::optional<definition::DefinitionKind> kind) const {
  auto guard = read();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return guard->graph().catalog().all(kind);
}

// An unknown name is not an error: the call succeeds with an empty optional. The catalog hands out
// a pointer to its own entry, so the definition is copied while the guard is still held; returning
// the pointer would let it outlive the lock.
std::expected<std::optional<definition::Definition>, error::GraphError> Graph::definition(
    definition::DefinitionKind kind, std::string_view name) const {
  auto guard = read();
  if (!guard) return std::unexpected(std::move(guard.error()));
  const definition::Definition* d = guard->graph().catalog().get(kind, name);
  return d ? std::optional<definition::Definition>(*d) : std::nullopt;
}

// Gives just the stamp, which spares the caller a copy of the whole definition when it only wants
// to know whether the definition has changed.
std::expected<std::optional<std::uint64_t>, error::GraphError> Graph::definition_stamp(
    definition::DefinitionKind kind, std::string_view name) const {
  auto guard = read();
  if (!guard) return std::unexpected(std::move(guard.error()));
  const definition::Definition* d = guard->graph().catalog().get(kind, name);
  return d ? std::optional<std::uint64_t>(d->stamp) : std::nullopt;
}

std::expected<std::optional<std::uint64_t>, error::GraphError> Graph::catalog_version() const {
  // The refusals read() gives, in its order.
  note_locked();
  if (lock_.held_by_this_thread()) return std::unexpected(reentrant_lock_error());
  if (lock_.orphaned()) return std::unexpected(orphaned_lock_error());
  // Unlike read(), this takes no lock once the refusals are past, so the call does not queue
  // behind a writer on another thread.
  return graph_.catalog().version();
}

// Stores all definitions or none. The outer unit at pos spans the list and each definition has an
// inner unit of its own. With three definitions of which the second is refused, the second's inner
// unit is rolled back, then the outer rollback also undoes the first, and the third is not tried.
// An empty list still commits an outer unit carrying the metadata.
std::expected<void, error::GraphError> Graph::set_definitions(std::vector<definition::Definition> definitions,
                                                              CommitMetadata metadata) {
  auto guard = write();
  if (!guard) return std::unexpected(std::move(guard.error()));
  TraversalGraph& g = guard->graph();
  const std::uint64_t pos = g.begin_undo_unit();
  try {
    for (auto& d : definitions) {
      const std::uint64_t inner = g.begin_undo_unit();
      std::expected<void, error::GraphError> r;
      try {
        r = g.set_definition(std::move(d));
      } catch (...) {
        // Units nest, so the inner one is ended before the rethrow reaches the outer handler,
        // which rolls back to pos.
        g.rollback_undo_unit(inner, RollbackReason::panic());
        throw;
      }
      // A refused inner commit is stored in r as well, so the test below treats it like a
      // definition that could not be set.
      if (r) r = g.commit_undo_unit(inner);
      else g.rollback_undo_unit(inner, RollbackReason::failed(r.error()));
      if (!r) {
        // None of the list stays stored, also the definitions written before the failing one.
        g.rollback_undo_unit(pos, RollbackReason::failed("the transaction closure returned an error"));
        return std::unexpected(std::move(r.error()));
      }
    }
  } catch (...) {
    g.rollback_undo_unit(pos, RollbackReason::panic());
    throw;
  }
  // Set while the outer unit is still open, after the inner ones have ended, so that it goes with
  // the commit of the whole list.
  g.set_unit_metadata(std::move(metadata));
  return g.commit_undo_unit(pos);
}

// The result has three outcomes: true and false both come from a removal that ran without error,
// and both commit the unit, while an error rolls it back. A refused commit replaces the bool with
// its own error.
std::expected<bool, error::GraphError> Graph::remove_definition(definition::DefinitionKind kind,
                                                                std::string_view name) {
  auto guard = write();
  if (!guard) return std::unexpected(std::move(guard.error()));
  TraversalGraph& g = guard->graph();
  const std::uint64_t pos = g.begin_undo_unit();
  std::expected<bool, error::GraphError> removed;
  try {
    removed = g.remove_definition(kind, name);
  } catch (...) {
    g.rollback_undo_unit(pos, RollbackReason::panic());
    throw;
  }
  if (!removed) {
    // The reason only reads the error, which is still intact when `removed` is returned on the
    // next line.
    g.rollback_undo_unit(pos, RollbackReason::failed(removed.error()));
    return removed;
  }
  if (auto committed = g.commit_undo_unit(pos); !committed) return std::unexpected(std::move(committed.error()));
  return removed;
}

// Changes one text field of a stored query by copying the definition, editing the copy and storing
// it again. Both refusals, unknown name and payload that cannot be edited, come before the undo
// unit opens, so they have nothing to roll back.
std::expected<void, error::GraphError> Graph::change_query_text(std::string_view name, std::string_view key,
                                                               std::optional<std::string_view> text) {
  auto guard = write();
  if (!guard) return std::unexpected(std::move(guard.error()));
  TraversalGraph& g = guard->graph();
  const definition::Definition* stored = g.catalog().get(definition::DefinitionKind::Query, name);
  if (stored == nullptr)
    return std::unexpected(
        error::GraphError(error::DefinitionError(error::DefinitionError::NotFound{"query", std::string(name)})));
  // `stored` points into the catalog that set_definition is about to change, so the edit is made
  // on a separate copy and the pointer is not used after this.
  definition::Definition copy = *stored;
  if (!copy.set_query_text(key, text))
    return std::unexpected(error::GraphError(error::DefinitionError(error::DefinitionError::InvalidField{
        std::string(name), "payload", "it is kept opaque (this version could not decode it), so it cannot be changed"})));
  const std::uint64_t pos = g.begin_undo_unit();
  std::expected<void, error::GraphError> r;
  try {
    r = g.set_definition(std::move(copy));
  } catch (...) {
    g.rollback_undo_unit(pos, RollbackReason::panic());
    throw;
  }
  if (!r) {
    g.rollback_undo_unit(pos, RollbackReason::failed(r.error()));
    return r;
  }
  return g.commit_undo_unit(pos);
}

std::expected<void, error::GraphError> Graph::move_query(std::string_view name,
                                                         std::optional<std::string_view> folder) {
  return change_query_text(name, "folder", folder);
}

std::expected<void, error::GraphError> Graph::describe_query(std::string_view name,
                                                             std::optional<std::string_view> description) {
  return change_query_text(name, "description", description);
}

std::expected<void, BoxedTraverserError> Graph::recompress(std::string_view name) {
  auto guard = write();
  if (!guard) return std::unexpected(boxed(std::move(guard.error())));
  // A false result is reported to the caller as a compression of that name not being found.
  if (guard->graph().recompress(name)) return {};
  return std::unexpected(boxed(error::GraphError(
      error::DefinitionError(error::DefinitionError::NotFound{"compression", std::string(name)}))));
}

std::expected<std::optional<compression::CompressionStats>, error::GraphError> Graph::compression_stats(
    std::string_view name) const {
  auto guard = read();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return guard->graph().compression_stats(name);
}

std::expected<Mark, error::GraphError> Graph::mark(std::string_view name) {
  auto guard = write();
  if (!guard) return std::unexpected(std::move(guard.error()));
  return guard->graph().mark(name);
}

// Runs the body as one undo unit. A dry run returns the changes and leaves none of them in the
// graph; a real run returns an empty optional once committed. In UnitFailure the flag is true when
// the body returned an error, and then no GraphError comes with it; it is false when the lock or
// the commit was refused, and then the GraphError says why.
std::expected<std::optional<ChangeSet>, UnitFailure> Graph::run_unit(bool dry_run, const UnitBody& body) {
  auto guard = write();
  if (!guard) return std::unexpected(UnitFailure{false, std::move(guard.error())});

  std::uint64_t pos = 0;
  // Each unit ends on the handle where it began. A dry run opens it here, before the graph moves,
  // and discards it here after put_back; a real run opens and ends it on the temporary handle.
  if (dry_run) pos = graph_.begin_undo_unit();
  // The body works on the graph moved into a temporary handle of its own; this handle stays locked.
  auto temp = std::make_shared<Graph>(std::move(graph_), snapshot_writer_);
  // Must run on every path after the move, or this handle would be unlocked with a moved-from
  // graph in it. It takes the temporary handle's lock because the body may have shared that handle
  // with other threads. After the swap, a handle the body kept no longer reaches the live graph.
  // graph_ itself is covered by the write guard above.
  const auto put_back = [&] {
    base::ExclusiveGuard lock(temp->lock_);
    std::swap(graph_, temp->graph_);
  };
  if (!dry_run) {
    // The inner block releases this lock before the body runs. If it were still held, the body's
    // own read() and write() on the temporary handle would be refused as reentrant.
    base::ExclusiveGuard lock(temp->lock_);
    pos = temp->graph_.begin_undo_unit();
  }

  std::expected<void, std::string> outcome;
  try {
    // The body has to work through the handle it is given. This thread still holds the original
    // handle's lock, so a read() or write() on that one returns the reentrant error.
    outcome = body(temp);
  } catch (...) {
    if (dry_run) {
      // The graph goes home first because the dry-run unit was opened on graph_, and discard_unit
      // needs the real contents there.
      put_back();
      graph_.discard_unit(pos);
    } else {
      {
        base::ExclusiveGuard lock(temp->lock_);
        // Here the order is reversed: the unit was opened on the temporary handle, so it is rolled
        // back there before the graph is put back.
        temp->graph_.rollback_undo_unit(pos, RollbackReason::panic());
      }
      put_back();
    }
    throw;
  }

  if (dry_run) {
    put_back();
    // The unit is discarded even when the body failed, since the graph must lose the changes
    // either way; in that case the collected change set is dropped.
    ChangeSet changes = graph_.discard_unit(pos);
    if (!outcome) return std::unexpected(UnitFailure{true, std::nullopt});
    return std::optional<ChangeSet>(std::move(changes));
  }

  // A refused commit is kept here instead of being returned at once, because the graph still has
  // to be put back first.
  std::optional<error::GraphError> commit_error;
  {
    base::ExclusiveGuard lock(temp->lock_);
    if (!outcome) {
      temp->graph_.rollback_undo_unit(pos, RollbackReason::failed(outcome.error()));
    } else if (auto committed = temp->graph_.commit_undo_unit(pos); !committed) {
      commit_error = std::move(committed.error());
    }
  }
  put_back();
  if (!outcome) return std::unexpected(UnitFailure{true, std::nullopt});
  if (commit_error) return std::unexpected(UnitFailure{false, std::move(commit_error)});
  return std::optional<ChangeSet>();
}

namespace {

// One import as one unit of the locked graph: the reader's error, a failed final budget check or a refused
// commit undoes everything the reader added.
std::expected<void, error::IOError> run_import(TraversalGraph& g, const Graph::ImportReader& reader,
                                               const Graph::BudgetCheck& final_check) {
  // The caller must hold the write guard on g for the whole call. The reader may open units of its
  // own inside this one, and a rollback to pos undoes them too.
  const std::uint64_t pos = g.begin_undo_unit();
  std::expected<void, error::IOError> read;
  try {
    read = reader(g);
  } catch (...) {
    g.rollback_undo_unit(pos, RollbackReason::panic());
    throw;
  }
  if (!read) {
    g.rollback_undo_unit(pos, RollbackReason::failed(read.error()));
    return read;
  }
  // The check is optional. It runs after the reader but inside the unit, so it sees the graph with
  // everything added and can still have it all undone.
  if (final_check) {
    if (auto within = final_check(g); !within) {
      // The rollback reason is built before the next line moves the error out; swapping the two
      // would read a moved-from error.
      g.rollback_undo_unit(pos, RollbackReason::failed(within.error()));
      return std::unexpected(error::IOError(error::io_error::Graph{std::move(within.error())}));
    }
  }
  if (auto committed = g.commit_undo_unit(pos); !committed) {
    return std::unexpected(error::IOError(error::io_error::Graph{std::move(committed.error())}));
  }
  return {};
}

}  // namespace

std::expected<void, error::IOError> Graph::import_unit(const ImportReader& reader, const BudgetCheck& final_check) {
  auto guard = write();
  if (!guard) return std::unexpected(error::IOError(error::io_error::Graph{std::move(guard.error())}));
  return run_import(guard->graph(), reader, final_check);
}

std::expected<void, error::IOError> Graph::export_with(const ExportWriter& writer) const {
  auto guard = read();
  if (!guard) return std::unexpected(error::IOError(error::io_error::Graph{std::move(guard.error())}));
  // The shared lock is held until the writer returns. Other readers carry on meanwhile, but a slow
  // export keeps writers waiting.
  return writer(guard->graph());
}

namespace {

constexpr std::size_t kFileBufferBytes = 131072;

}  // namespace

// The lock is taken before the file is opened, so a refused lock leaves the file untouched. The
// file is then read inside one undo unit, with the write lock held throughout.
std::expected<void, error::IOError> Graph::import_file(const std::string& path, const StreamImportReader& reader,
                                                       const BudgetCheck& final_check) {
  auto guard = write();
  if (!guard) return std::unexpected(error::IOError(error::io_error::Graph{std::move(guard.error())}));
  // Declared before the stream so that it is destroyed after it: the stream keeps using this
  // memory until it closes. The buffer is also handed over before open(), since a file stream may
  // ignore one that is set later.
  std::vector<char> buffer(kFileBufferBytes);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(buffer.data(), std::streamsize(buffer.size()));
  // Streams do not report a cause themselves, so errno is cleared first; otherwise a value left by
  // some earlier call could be reported. If it is still 0 after a failure, EIO stands in.
  errno = 0;
  in.open(path, std::ios::binary);
  if (!in) {
    const int err = errno != 0 ? errno : EIO;
    return std::unexpected(error::IOError(error::io_error::FileRead{path, error::OsError::from_errno(err)}));
  }
  return run_import(
      guard->graph(),
      [&](TraversalGraph& g) -> std::expected<void, error::IOError> {
        // Cleared again, because opening the file and beginning the unit may have left a value
        // behind.
        errno = 0;
        if (auto r = reader(in, g); !r) return r;
        // A failed read (a directory, an I/O error) ends a reader's input like the end of the file would.
        if (in.bad()) {
          const int err = errno != 0 ? errno : EIO;
          // Returned from inside the reader so that run_import rolls back. On Linux, for example,
          // a directory can be opened but not read: the reader sees an empty input, yet the import
          // ends in a FileRead error instead of committing nothing as a success.
          return std::unexpected(error::IOError(error::io_error::FileRead{path, error::OsError::from_errno(err)}));
        }
        return {};
      },
      final_check);
}

std::expected<void, error::IOError> Graph::export_file(const std::string& path, const StreamExportWriter& writer) const {
  // Taken before the file is opened, because opening truncates it: a refused lock must not cost
  // the caller the existing contents.
  auto guard = read();
  if (!guard) return std::unexpected(error::IOError(error::io_error::Graph{std::move(guard.error())}));
  // Has to outlive the stream, which still writes from this memory when it closes.
  std::vector<char> buffer(kFileBufferBytes);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(buffer.data(), std::streamsize(buffer.size()));
  errno = 0;
  // std::ofstream creates with mode 0666 before the umask and truncates.
  out.open(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    const int err = errno != 0 ? errno : EIO;
    return std::unexpected(error::IOError(error::io_error::FileWrite{path, error::OsError::from_errno(err)}));
  }
  // The writer's own error takes precedence over the stream state; the stream's destructor then
  // closes the file.
  if (auto written = writer(guard->graph(), out); !written) return written;
  // Closing writes the buffer out; a full disk may only show there.
  if (out) {
    // Reached only while the stream is still good. After an earlier failed write the close is
    // skipped, so errno is not cleared before it is reported below.
    errno = 0;
    out.close();
  }
  if (out.fail()) {
    const int err = errno != 0 ? errno : EIO;
    return std::unexpected(error::IOError(error::io_error::FileWrite{path, error::OsError::from_errno(err)}));
  }
  return {};
}

// Errors leave here as plain text, so a refused lock is reduced to its message. The lock is tried
// first: a reentrant call gets that error even on a graph without a snapshot writer.
std::expected<void, std::string> Graph::write_snapshot(std::ostream& out) const {
  auto guard = read();
  if (!guard) return std::unexpected(guard.error().message());
  if (snapshot_writer_) return snapshot_writer_(guard->graph(), out);
  // Only a graph made with a snapshot writer (the persistent kind) writes one here.
  return std::unexpected(error::GraphError(error::GraphError::Unsupported{"writing a packed snapshot"}).message());
}

// The return type has no place for an error, so a reentrant call is answered directly where read()
// would refuse it.
std::pair<std::size_t, std::size_t> Graph::counts() const {
  note_locked();
  // A thread that holds the lock already excludes every writer, so it may read directly.
  if (lock_.held_by_this_thread()) return {graph_.vertex_count(), graph_.edge_count()};
  // Both counts are taken under one shared lock, so they describe the same state of the graph.
  base::SharedGuard lock(lock_);
  return {graph_.vertex_count(), graph_.edge_count()};
}

// No lock is taken here, because graph_to_property calls read() itself and would be refused if
// this thread already held the lock.
std::expected<ElementProperty, BoxedTraverserError> Graph::to_property() const {
  return subgraph::graph_to_property(*this);
}

// Only the target is locked. The caller has to keep `source` unchanged during the copy, and if it
// does so by holding the target's own lock, write() refuses. The edges arrive as one unit: an
// error or an exception part way leaves none of them in the target.
std::expected<void, BoxedTraverserError> copy_edges_into(const TraversalGraph& source,
                                                         std::span<const EdgeHandle> edges, Graph& target) {
  auto guard = target.write();
  if (!guard) return std::unexpected(boxed(std::move(guard.error())));
  TraversalGraph& g = guard->graph();
  const std::uint64_t pos = g.begin_undo_unit();
  std::expected<void, BoxedTraverserError> copied;
  try {
    copied = subgraph::copy_edges_into(source, edges, g);
  } catch (...) {
    g.rollback_undo_unit(pos, RollbackReason::panic());
    throw;
  }
  if (!copied) {
    g.rollback_undo_unit(pos, RollbackReason::failed(copied.error()->message()));
    return copied;
  }
  if (auto committed = g.commit_undo_unit(pos); !committed) return std::unexpected(boxed(std::move(committed.error())));
  return {};
}

}  // namespace marrowvine::graph::shared

namespace marrowvine::graph::subgraph {

// Gives the same result as Graph::listing without a limit, going through the public read(), so the
// guard covers the whole listing.
std::expected<ElementProperty, error::BoxedTraverserError> graph_to_property(const shared::Graph& graph) {
  auto guard = graph.read();
  if (!guard) return std::unexpected(std::make_unique<error::TraverserError>(std::move(guard.error())));
  return graph_listing(guard->graph(), std::nullopt);
}

}  // namespace marrowvine::graph::subgraph
