// The shared graph handle: one TraversalGraph behind a writer-preferring,
// non-reentrant reader-writer lock, kept alive by shared reference counting.
// It is the only implementation of AnyGraph, the type-erased interface through
// which scripts, the store and the Python layer reach a graph.
//
// The lock is not reentrant. An operation that would take the lock of a handle
// its thread already holds (a side effect, copy or administrative call aimed at
// the graph that is running it) fails with `GraphError::Unsupported` instead of
// deadlocking.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/rwlock.hpp"
#include "error/io_error.hpp"
#include "error/traverser_error.hpp"
#include "graph/memory.hpp"
#include "graph/schema/operations.hpp"
#include "graph/traversal_graph.hpp"
#include "value/graph_reader.hpp"

namespace marrowvine::graph::shared {

using error::BoxedTraverserError;

// What a storage can do. The in-memory store: atomic, change capture and concurrent reads set.
struct StorageCapabilities {
  bool atomic = false;          // units roll back
  bool change_capture = false;  // a change set per commit
  bool persistent = false;
  bool indexes = false;
  bool schema_enforced = false;
  bool concurrent_reads = false;
  friend bool operator==(const StorageCapabilities&, const StorageCapabilities&) = default;
};

class Graph;

// A held read lock of one handle and the graph it guards.
class GraphRead {
 public:
  GraphRead(GraphRead&&) noexcept;
  GraphRead& operator=(GraphRead&&) = delete;
  ~GraphRead();
  const TraversalGraph& graph() const noexcept { return *graph_; }

 private:
  friend class Graph;
  GraphRead(base::RwLock* lock, const TraversalGraph* graph) : lock_(lock), graph_(graph) {}
  base::RwLock* lock_;
  const TraversalGraph* graph_;
};

// A held write lock of one handle and the graph it guards.
class GraphWrite {
 public:
  GraphWrite(GraphWrite&&) noexcept;
  GraphWrite& operator=(GraphWrite&&) = delete;
  ~GraphWrite();
  TraversalGraph& graph() const noexcept { return *graph_; }

 private:
  friend class Graph;
  GraphWrite(base::RwLock* lock, TraversalGraph* graph) : lock_(lock), graph_(graph) {}
  base::RwLock* lock_;
  TraversalGraph* graph_;
};

class AnyGraph;
using AnyGraphRef = std::shared_ptr<AnyGraph>;

// The body of a unit: runs on the handle it is lent and reports success, or its failure's display text
// (the body keeps its own value and error; the unit only needs to know which it was).
using UnitBody = std::function<std::expected<void, std::string>(const AnyGraphRef& graph)>;

// How a unit ended when it did not succeed.
struct UnitFailure {
  // The body failed; its own error stays with the caller.
  bool body_failed = false;
  // Otherwise the commit (or a dry run's discard) failed with this error; the unit is undone.
  std::optional<error::GraphError> commit_error;
};

// The type-erased graph interface.
class AnyGraph {
 public:
  virtual ~AnyGraph() = default;
  virtual Graph* as_graph() noexcept = 0;
  virtual std::string_view storage_type_name() const noexcept = 0;
  virtual std::expected<StorageCapabilities, error::GraphError> capabilities() const = 0;
  virtual std::expected<std::uint64_t, error::GraphError> last_commit_seq() const = 0;
  virtual std::expected<GraphStatistics, error::GraphError> statistics() const = 0;
  virtual std::expected<std::optional<memory::MemoryUsage>, error::GraphError> memory_usage() const = 0;
  virtual std::expected<ElementProperty, BoxedTraverserError> listing(std::optional<std::uint64_t> limit) const = 0;
  virtual std::expected<std::optional<schema::GraphSchema>, BoxedTraverserError> get_schema() const = 0;
  virtual std::expected<void, BoxedTraverserError> set_schema(schema::GraphSchema schema) = 0;
  virtual std::expected<schema::GraphSchema, BoxedTraverserError> patch_schema(const schema::SchemaPatch& patch) = 0;
  virtual std::expected<schema::SchemaValidation, BoxedTraverserError> validate_schema(
      const schema::GraphSchema& proposed) const = 0;
  virtual std::expected<schema::SchemaValidation, BoxedTraverserError> validate_schema_patch(
      const schema::SchemaPatch& patch) const = 0;
  virtual std::expected<schema::GraphSchema, BoxedTraverserError> infer_schema() const = 0;
  virtual std::expected<schema::SchemaDiff, BoxedTraverserError> diff_schema(
      const schema::GraphSchema& proposed) const = 0;
  virtual std::expected<std::vector<definition::Definition>, error::GraphError> definitions(
      std::optional<definition::DefinitionKind> kind) const = 0;
  virtual std::expected<std::optional<definition::Definition>, error::GraphError> definition(
      definition::DefinitionKind kind, std::string_view name) const = 0;
  // The catalog's stamp of the stored definition of that kind and name (none when there is
  // none), read without copying it.
  virtual std::expected<std::optional<std::uint64_t>, error::GraphError> definition_stamp(
      definition::DefinitionKind kind, std::string_view name) const = 0;
  // The catalog's version (definition::Catalog::version), read without the lock, or the refusal
  // a read of the graph would give now; none where it cannot be read so.
  virtual std::expected<std::optional<std::uint64_t>, error::GraphError> catalog_version() const = 0;
  virtual std::expected<void, error::GraphError> set_definitions(std::vector<definition::Definition> definitions,
                                                                 CommitMetadata metadata) = 0;
  virtual std::expected<bool, error::GraphError> remove_definition(definition::DefinitionKind kind,
                                                                   std::string_view name) = 0;
  // Set or clear (none or an empty text) the folder or the description of a stored saved query.
  virtual std::expected<void, error::GraphError> move_query(std::string_view name,
                                                            std::optional<std::string_view> folder) = 0;
  virtual std::expected<void, error::GraphError> describe_query(std::string_view name,
                                                                std::optional<std::string_view> description) = 0;
  virtual std::expected<void, BoxedTraverserError> recompress(std::string_view name) = 0;
  virtual std::expected<std::optional<compression::CompressionStats>, error::GraphError> compression_stats(
      std::string_view name) const = 0;
  virtual std::expected<Mark, error::GraphError> mark(std::string_view name) = 0;
  virtual std::expected<std::optional<ChangeSet>, UnitFailure> run_unit(bool dry_run, const UnitBody& body) = 0;
  // The lock held for as long as the view lives; refused when this thread already holds it. Work that
  // runs on the graph (a traversal, say) holds one for the length of the run.
  virtual std::expected<GraphRead, error::GraphError> read() const = 0;
  virtual std::expected<GraphWrite, error::GraphError> write() = 0;
};

class Graph final : public AnyGraph, public value::Subgraph, public std::enable_shared_from_this<Graph> {
 public:
  // Writes a packed snapshot of the guarded graph to a stream.
  using SnapshotWriter = std::function<std::expected<void, std::string>(const TraversalGraph&, std::ostream&)>;

  static std::shared_ptr<Graph> new_(TraversalGraph graph);
  static std::shared_ptr<Graph> new_persistent(TraversalGraph graph, SnapshotWriter writer);

  explicit Graph(TraversalGraph graph, SnapshotWriter writer = nullptr);
  // An empty graph, built in place (moving a graph in builds a fresh empty one behind each move).
  Graph();

  // ---- AnyGraph ----
  std::expected<GraphRead, error::GraphError> read() const override;
  std::expected<GraphWrite, error::GraphError> write() override;
  // The write lock when it is free at once; none when it is held anywhere, this thread included.
  std::optional<GraphWrite> try_write();
  // Called before a run that only reads: lays the edge arrays out afresh when enough edges were
  // inserted since they last were (TraversalGraph::compact_adjacency_if_due), so that the inserts
  // never wait for it. Only when the write lock is free at once: otherwise the run reads the
  // arrays where they are and a later run compacts them.
  void compact_before_reads();
  // True while nothing has taken this handle's lock (read, write or a unit): the graph is still
  // exactly as it was built. The acquire pairs with the release of the first taking.
  bool never_locked() const noexcept { return !locked_once_.load(std::memory_order_acquire); }
  Graph* as_graph() noexcept override { return this; }
  std::string_view storage_type_name() const noexcept override { return "marrowvine::graph::TraversalGraph"; }
  std::expected<StorageCapabilities, error::GraphError> capabilities() const override;
  std::expected<std::uint64_t, error::GraphError> last_commit_seq() const override;
  std::expected<GraphStatistics, error::GraphError> statistics() const override;
  std::expected<std::optional<memory::MemoryUsage>, error::GraphError> memory_usage() const override;
  std::expected<ElementProperty, BoxedTraverserError> listing(std::optional<std::uint64_t> limit) const override;
  std::expected<std::optional<schema::GraphSchema>, BoxedTraverserError> get_schema() const override;
  std::expected<void, BoxedTraverserError> set_schema(schema::GraphSchema schema) override;
  std::expected<schema::GraphSchema, BoxedTraverserError> patch_schema(const schema::SchemaPatch& patch) override;
  std::expected<schema::SchemaValidation, BoxedTraverserError> validate_schema(
      const schema::GraphSchema& proposed) const override;
  std::expected<schema::SchemaValidation, BoxedTraverserError> validate_schema_patch(
      const schema::SchemaPatch& patch) const override;
  std::expected<schema::GraphSchema, BoxedTraverserError> infer_schema() const override;
  std::expected<schema::SchemaDiff, BoxedTraverserError> diff_schema(
      const schema::GraphSchema& proposed) const override;
  std::expected<std::vector<definition::Definition>, error::GraphError> definitions(
      std::optional<definition::DefinitionKind> kind) const override;
  std::expected<std::optional<definition::Definition>, error::GraphError> definition(
      definition::DefinitionKind kind, std::string_view name) const override;
  std::expected<std::optional<std::uint64_t>, error::GraphError> definition_stamp(
      definition::DefinitionKind kind, std::string_view name) const override;
  std::expected<std::optional<std::uint64_t>, error::GraphError> catalog_version() const override;
  std::expected<void, error::GraphError> set_definitions(std::vector<definition::Definition> definitions,
                                                         CommitMetadata metadata) override;
  std::expected<bool, error::GraphError> remove_definition(definition::DefinitionKind kind,
                                                           std::string_view name) override;
  std::expected<void, error::GraphError> move_query(std::string_view name,
                                                    std::optional<std::string_view> folder) override;
  std::expected<void, error::GraphError> describe_query(std::string_view name,
                                                        std::optional<std::string_view> description) override;
  std::expected<void, BoxedTraverserError> recompress(std::string_view name) override;
  std::expected<std::optional<compression::CompressionStats>, error::GraphError> compression_stats(
      std::string_view name) const override;
  std::expected<Mark, error::GraphError> mark(std::string_view name) override;
  std::expected<std::optional<ChangeSet>, UnitFailure> run_unit(bool dry_run, const UnitBody& body) override;

  // ---- Whole-graph movement ----
  // Runs an import in one unit under the write lock: the reader's error, a failed final budget check or a
  // refused commit undoes everything the reader added.
  using ImportReader = std::function<std::expected<void, error::IOError>(TraversalGraph&)>;
  using BudgetCheck = std::function<std::expected<void, error::GraphError>(const TraversalGraph&)>;
  std::expected<void, error::IOError> import_unit(const ImportReader& reader, const BudgetCheck& final_check);
  // Runs a writer over the graph under the read lock.
  using ExportWriter = std::function<std::expected<void, error::IOError>(const TraversalGraph&)>;
  std::expected<void, error::IOError> export_with(const ExportWriter& writer) const;
  // The file forms: the lock is taken first, then the file is opened (read only) or created (truncated,
  // mode 0666 before the umask) and read or written through a 128 KiB buffer. A file that cannot be
  // opened fails with FileRead or FileWrite naming the path as passed, before any unit is opened.
  using StreamImportReader = std::function<std::expected<void, error::IOError>(std::istream&, TraversalGraph&)>;
  using StreamExportWriter = std::function<std::expected<void, error::IOError>(const TraversalGraph&, std::ostream&)>;
  std::expected<void, error::IOError> import_file(const std::string& path, const StreamImportReader& reader,
                                                  const BudgetCheck& final_check);
  std::expected<void, error::IOError> export_file(const std::string& path, const StreamExportWriter& writer) const;
  std::expected<void, std::string> write_snapshot(std::ostream& out) const;

  // ---- value::Subgraph ----
  std::pair<std::size_t, std::size_t> counts() const override;
  std::expected<ElementProperty, BoxedTraverserError> to_property() const override;

 private:
  // move_query and describe_query: one text field of a saved query changed in a unit of its own.
  std::expected<void, error::GraphError> change_query_text(std::string_view name, std::string_view key,
                                                           std::optional<std::string_view> text);

  // Every path to the lock goes through note_locked first.
  void note_locked() const noexcept {
    if (!locked_once_.load(std::memory_order_relaxed)) locked_once_.store(true, std::memory_order_release);
  }

  mutable base::RwLock lock_;
  mutable std::atomic<bool> locked_once_{false};
  TraversalGraph graph_;
  SnapshotWriter snapshot_writer_;
};

// Copies the edges (with their endpoints) of `source` into `target` in one unit of the target, under
// the target's write lock, so the target's hooks see the copy and a failure undoes all of it.
std::expected<void, BoxedTraverserError> copy_edges_into(const TraversalGraph& source,
                                                         std::span<const EdgeHandle> edges, Graph& target);

// The "lock already held" refusal.
error::GraphError reentrant_lock_error();

}  // namespace marrowvine::graph::shared

namespace marrowvine::graph::subgraph {
// The listing of a shared graph with no limit, taken under its reader lock.
std::expected<ElementProperty, error::BoxedTraverserError> graph_to_property(const shared::Graph& graph);
}  // namespace marrowvine::graph::subgraph
