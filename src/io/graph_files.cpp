/*
 * Moves whole graphs between the in-memory store and GraphML or GraphSON, through files and
 * streams. Imports into a shared graph run as a unit: the reader starts an ImportBudget, ticks it
 * while reading, and hands the graph a final check to run on the result. The read functions
 * instead fill a fresh graph with no unit and no budget. Exports all pass through gf_export, which
 * writes by way of an atomic file opened by an Opener. install_graph_readers registers the same
 * operations as callbacks for the traversal layer, so it has to run before that layer can use
 * them.
 */
#include "io/graph_files.hpp"

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <vector>
#include <optional>
#include <utility>

#include "base/atomic_file.hpp"
#include "graph/events.hpp"
#include "io/graphml.hpp"
#include "traversal/graph_file_io.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/graph_source.hpp"
#include "traversal/memory_budget.hpp"

namespace marrowvine::io {
namespace {

constexpr std::size_t kReadBufferBytes = 131072;

error::IOError gf_write_error(const std::string& path, int err) {
  return error::IOError(error::IOError::FileWrite{path, error::OsError::from_errno(err)});
}

// A stream can fail without setting errno, so 0 is reported as EIO rather than as an error whose
// code means success.
error::IOError gf_read_error(const std::string& path, int err) {
  return error::IOError(error::IOError::FileRead{path, error::OsError::from_errno(err != 0 ? err : EIO)});
}

using Opener = std::function<std::expected<base::AtomicFileWriter, int>()>;

enum class Format { GraphML, GraphSON };

// Writes into the temporary beside the target and renames it over the target only when all of it is on
// disk; any failure removes the temporary and leaves the old file whole.
std::expected<void, error::IOError> gf_export(const graph::shared::Graph& graph, Format format, const Opener& open,
                                              const std::string& path, bool beautify) {
  return graph.export_with([&](const graph::TraversalGraph& g) -> std::expected<void, error::IOError> {
    // Opened inside the callback, so no temporary is created until export_with has handed over the
    // graph.
    auto file = open();
    if (!file) return std::unexpected(gf_write_error(path, file.error()));
    // The sink can only return text to the exporter, so the error number is kept here on the side
    // to build a proper file error from afterwards.
    int write_errno = 0;
    const ByteSink sink = [&](std::string_view bytes) -> std::expected<void, std::string> {
      if (auto w = file->write(bytes); !w) {
        write_errno = w.error();
        return std::unexpected(error::OsError::from_errno(w.error()).message());
      }
      return {};
    };
    std::expected<void, error::IOError> written;
    if (format == Format::GraphML) {
      written = graphml_export(g, sink, beautify);
      // A nonzero number means the sink failed, and the exporter's error is replaced by one that
      // carries the path and the system error. With 0 the exporter itself failed, and its own
      // error stands.
      if (!written && write_errno != 0) written = std::unexpected(gf_write_error(path, write_errno));
    } else {
      written = graphson::graphson_export(g, sink);
    }
    if (!written) {
      file->abandon();
      return written;
    }
    // Success is returned only after the commit, so a failure to put the finished file in place
    // still reaches the caller as a write error.
    if (auto c = file->commit(); !c) return std::unexpected(gf_write_error(path, c.error()));
    return {};
  });
}

// The opener holds a reference to the path, not a copy, so the string has to outlive it. The
// callers here use the opener within the same call expression.
Opener open_path(const std::string& path) {
  return [&path] { return base::AtomicFileWriter::open(path); };
}

// `name` is what gets opened, relative to `dir_fd`, and it is held by reference like the path in
// open_path. The separate `path` that callers give gf_export serves only its error messages.
Opener open_at(int dir_fd, const std::string& name) {
  return [dir_fd, &name] {
    if (dir_fd == AT_FDCWD) return base::AtomicFileWriter::open(name);
    return base::AtomicFileWriter::open_in(dir_fd, name);
  };
}

// The budget of one import unit, started when the unit's reader starts.
struct ImportBudget {
  const traversal::OptionMap* options;
  std::string_view name;
  std::optional<traversal::UnitBudget> budget;

  // Must run before the function made by tick is called, since that one reads `budget` without
  // testing it. The import bodies therefore call it first, once they have the graph to measure
  // against.
  void start(const graph::TraversalGraph& g) {
    budget = traversal::UnitBudget::start(traversal::TraversalGraphRun(g), options, name);
  }
  // The returned function holds `this`, as does the one from final_check, so the ImportBudget must
  // neither move nor be destroyed until the import has returned.
  BudgetTick tick() {
    return [this](const graph::TraversalGraph& t) { return budget->tick(traversal::TraversalGraphRun(t)); };
  }
  // Callers make this function before the reader has run. That works because `budget` is looked up
  // when the check is called, not when it is made.
  graph::shared::Graph::BudgetCheck final_check() {
    return [this](const graph::TraversalGraph& t) -> std::expected<void, error::GraphError> {
      // The budget is still unset if the reader never started, and then there is nothing to check.
      if (!budget) return {};
      return budget->check(traversal::TraversalGraphRun(t));
    };
  }
};

// Tests only bad(), because reaching the end of the input or failing to parse a field also sets
// stream flags without being a read error. The errno it reports is meaningful only if the caller
// cleared it before reading.
std::expected<void, error::IOError> check_stream(std::istream& in, const std::string& path) {
  if (in.bad()) return std::unexpected(gf_read_error(path, errno));
  return {};
}

// Opens a file for a read outside any unit.
std::expected<void, error::IOError> open_for_read(std::ifstream& in, std::vector<char>& buffer,
                                                  const std::string& path) {
  // The buffer is set before the open because a file stream may ignore one given later. The stream
  // reads through this memory without owning it, so callers declare the vector before the stream
  // and it is destroyed after it.
  in.rdbuf()->pubsetbuf(buffer.data(), std::streamsize(buffer.size()));
  // Cleared so that a failed open does not report a number left over from some earlier call.
  errno = 0;
  in.open(path, std::ios::binary);
  if (!in) return std::unexpected(gf_read_error(path, errno));
  return {};
}

void emit_skips(const graphson::ImportReport& report) {
  if (report.has_skips()) graph::events::emit("GraphSON import skipped data", report.to_string());
}

// The body of a GraphSON import into `g`, keeping its report in `report`.
auto graphson_into(ImportBudget& budget, std::optional<graphson::ImportReport>& report) {
  // Both captures are references into the calling function, which has to keep the budget and the
  // report alive until the import is over. The report is set only on success.
  return [&budget, &report](std::istream& in, graph::TraversalGraph& g) -> std::expected<void, error::IOError> {
    budget.start(g);
    auto r = graphson::GraphSONImport::new_().import_outside_units(g, in, budget.tick());
    if (!r) return std::unexpected(std::move(r.error()));
    report = std::move(*r);
    return {};
  };
}

}  // namespace

std::expected<void, error::IOError> import_graphml_file(graph::shared::Graph& graph, const std::string& path,
                                                        const traversal::OptionMap* options) {
  ImportBudget budget{options, "GraphML import", std::nullopt};
  return graph.import_file(
      path,
      [&](std::istream& in, graph::TraversalGraph& g) -> std::expected<void, error::IOError> {
        // Started here rather than by the caller, so that time spent before the reader gets the
        // graph is not part of the unit's budget.
        budget.start(g);
        return graphml_import_outside_units(g, in, budget.tick());
      },
      budget.final_check());
}

std::expected<graphson::ImportReport, error::IOError> import_graphson_file(graph::shared::Graph& graph,
                                                                          const std::string& path,
                                                                          const traversal::OptionMap* options) {
  ImportBudget budget{options, "GraphSON import", std::nullopt};
  std::optional<graphson::ImportReport> report;
  auto done = graph.import_file(path, graphson_into(budget, report), budget.final_check());
  if (!done) return std::unexpected(std::move(done.error()));
  // Read only after the import has succeeded, which means the body ran to its end and filled the
  // report.
  return std::move(*report);
}

std::expected<void, error::IOError> import_graphml_stream(graph::shared::Graph& graph, std::istream& in,
                                                          const traversal::OptionMap* options) {
  ImportBudget budget{options, "GraphML import", std::nullopt};
  return graph.import_unit(
      [&](graph::TraversalGraph& g) -> std::expected<void, error::IOError> {
        budget.start(g);
        errno = 0;
        if (auto r = graphml_import_outside_units(g, in, budget.tick()); !r) return r;
        // Runs inside the unit, so that input cut short by a read error fails the import even if
        // the parser accepted what it got. A stream has no path, so a fixed label stands in for it
        // in the message.
        return check_stream(in, "<GraphML input>");
      },
      budget.final_check());
}

std::expected<graphson::ImportReport, error::IOError> import_graphson_stream(graph::shared::Graph& graph,
                                                                            std::istream& in,
                                                                            const traversal::OptionMap* options) {
  ImportBudget budget{options, "GraphSON import", std::nullopt};
  std::optional<graphson::ImportReport> report;
  auto into = graphson_into(budget, report);
  // import_unit supplies only the graph, so this wrapper adds the stream that the shared body
  // expects as well.
  auto done = graph.import_unit([&](graph::TraversalGraph& g) { return into(in, g); }, budget.final_check());
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*report);
}

std::expected<void, error::IOError> export_graphml_file(const graph::shared::Graph& graph, const std::string& path) {
  return gf_export(graph, Format::GraphML, open_path(path), path, false);
}

std::expected<void, error::IOError> export_graphml_at(const graph::shared::Graph& graph, int dir_fd,
                                                      const std::string& name, const std::string& path) {
  return gf_export(graph, Format::GraphML, open_at(dir_fd, name), path, false);
}

std::expected<void, error::IOError> export_graphson_file(const graph::shared::Graph& graph, const std::string& path) {
  return gf_export(graph, Format::GraphSON, open_path(path), path, false);
}

std::expected<graph::TraversalGraph, error::IOError> read_graphml_file(const std::string& path) {
  std::vector<char> buffer(kReadBufferBytes);
  std::ifstream in;
  if (auto o = open_for_read(in, buffer, path); !o) return std::unexpected(std::move(o.error()));
  graph::TraversalGraph g;
  // No unit: a failed load drops the whole graph.
  g.undo_log().replaying = true;
  errno = 0;
  auto read = graphml_import_outside_units(g, in, {});
  // Switched back before either error return and before the graph is handed out, so that the flag
  // covers the load alone.
  g.undo_log().replaying = false;
  if (!read) return std::unexpected(std::move(read.error()));
  // Comes after the parse error, so a parser failure is the one reported when both occur.
  if (auto c = check_stream(in, path); !c) return std::unexpected(std::move(c.error()));
  return g;
}

std::expected<std::pair<graph::TraversalGraph, graphson::ImportReport>, error::IOError> read_graphson_file(
    const std::string& path) {
  std::vector<char> buffer(kReadBufferBytes);
  std::ifstream in;
  if (auto o = open_for_read(in, buffer, path); !o) return std::unexpected(std::move(o.error()));
  graph::TraversalGraph g;
  g.undo_log().replaying = true;
  auto read = graphson::GraphSONImport::new_().import_outside_units(g, in, {});
  g.undo_log().replaying = false;
  if (!read) return std::unexpected(std::move(read.error()));
  // The report goes back to the caller, who decides what to do about skipped data; the registered
  // GraphSON reader below emits it as an event instead.
  return std::pair<graph::TraversalGraph, graphson::ImportReport>(std::move(g), std::move(*read));
}

// The callbacks capture nothing, so they stay valid after this function returns. The two read
// callbacks pass an empty tick and so set no budget of their own, while the stream imports go
// through the budgeted functions above.
void install_graph_readers() {
  traversal::GraphFileIo graphml;
  graphml.read = [](std::istream& in, const std::string& path,
                    graph::TraversalGraph& g) -> std::expected<void, error::IOError> {
    errno = 0;
    if (auto r = graphml_import_outside_units(g, in, {}); !r) return r;
    return check_stream(in, path);
  };
  graphml.import_stream = [](graph::shared::Graph& graph, std::istream& in,
                             const traversal::OptionMap* options) -> std::expected<std::string, error::IOError> {
    if (auto r = import_graphml_stream(graph, in, options); !r) return std::unexpected(std::move(r.error()));
    return std::string();
  };
  graphml.export_file = [](const graph::shared::Graph& graph, int dir_fd, const std::string& name,
                           const std::string& path, bool beautify) -> std::expected<void, error::IOError> {
    return gf_export(graph, Format::GraphML, open_at(dir_fd, name), path, beautify);
  };
  traversal::set_graph_file_io(traversal::GraphFileFormat::GraphML, std::move(graphml));

  traversal::GraphFileIo graphson;
  graphson.read = [](std::istream& in, const std::string&,
                     graph::TraversalGraph& g) -> std::expected<void, error::IOError> {
    auto r = graphson::GraphSONImport::new_().import_outside_units(g, in, {});
    if (!r) return std::unexpected(std::move(r.error()));
    // This callback's result has no room for the report, so skipped data would go unnoticed
    // without the event.
    emit_skips(*r);
    return {};
  };
  graphson.import_stream = [](graph::shared::Graph& graph, std::istream& in,
                              const traversal::OptionMap* options) -> std::expected<std::string, error::IOError> {
    auto report = import_graphson_stream(graph, in, options);
    if (!report) return std::unexpected(std::move(report.error()));
    // The report is turned into text because both formats share one callback type, whose result is
    // a string.
    return report->to_string();
  };
  graphson.export_file = [](const graph::shared::Graph& graph, int dir_fd, const std::string& name,
                            const std::string& path, bool beautify) -> std::expected<void, error::IOError> {
    return gf_export(graph, Format::GraphSON, open_at(dir_fd, name), path, beautify);
  };
  traversal::set_graph_file_io(traversal::GraphFileFormat::GraphSON, std::move(graphson));
}

}  // namespace marrowvine::io
