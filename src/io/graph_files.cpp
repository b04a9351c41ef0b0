#include "io/graph_files.hpp"

#include <cerrno>
#include <fstream>
#include <vector>
#include <optional>
#include <utility>

#include "base/atomic_file.hpp"
#include "io/graphml.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/graph_source.hpp"
#include "traversal/memory_budget.hpp"

namespace marrowvine::io {
namespace {

error::IOError gf_write_error(const std::string& path, int err) {
  return error::IOError(error::IOError::FileWrite{path, error::OsError::from_errno(err)});
}

std::expected<void, error::IOError> gf_export(const graph::shared::Graph& graph,
                                              std::expected<base::AtomicFileWriter, int> (*open)(void*), void* ctx,
                                              const std::string& path) {
  return graph.export_with([&](const graph::TraversalGraph& g) -> std::expected<void, error::IOError> {
    auto file = open(ctx);
    if (!file) return std::unexpected(gf_write_error(path, file.error()));
    int write_errno = 0;
    auto written = graphml_export(
        g,
        [&](std::string_view bytes) -> std::expected<void, std::string> {
          if (auto w = file->write(bytes); !w) {
            write_errno = w.error();
            return std::unexpected(error::OsError::from_errno(w.error()).message());
          }
          return {};
        },
        false);
    if (!written) {
      file->abandon();
      if (write_errno != 0) return std::unexpected(gf_write_error(path, write_errno));
      return written;
    }
    if (auto c = file->commit(); !c) return std::unexpected(gf_write_error(path, c.error()));
    return {};
  });
}

}  // namespace

std::expected<void, error::IOError> import_graphml_file(graph::shared::Graph& graph, const std::string& path,
                                                        const traversal::OptionMap* options) {
  std::optional<traversal::UnitBudget> budget;
  return graph.import_file(
      path,
      [&](std::istream& in, graph::TraversalGraph& g) -> std::expected<void, error::IOError> {
        budget = traversal::UnitBudget::start(traversal::TraversalGraphRun(g), options, "GraphML import");
        return graphml_import_outside_units(
            g, in, [&](const graph::TraversalGraph& t) { return budget->tick(traversal::TraversalGraphRun(t)); });
      },
      [&](const graph::TraversalGraph& t) -> std::expected<void, error::GraphError> {
        if (!budget) return {};
        return budget->check(traversal::TraversalGraphRun(t));
      });
}

std::expected<void, error::IOError> export_graphml_file(const graph::shared::Graph& graph, const std::string& path) {
  return gf_export(
      graph, [](void* ctx) { return base::AtomicFileWriter::open(*static_cast<const std::string*>(ctx)); },
      const_cast<std::string*>(&path), path);
}

std::expected<void, error::IOError> export_graphml_at(const graph::shared::Graph& graph, int dir_fd,
                                                      const std::string& name, const std::string& path) {
  struct At {
    int fd;
    const std::string* name;
  } at{dir_fd, &name};
  return gf_export(
      graph, [](void* ctx) {
        auto* a = static_cast<At*>(ctx);
        return base::AtomicFileWriter::open_in(a->fd, *a->name);
      },
      &at, path);
}

std::expected<graph::TraversalGraph, error::IOError> read_graphml_file(const std::string& path) {
  std::vector<char> buffer(131072);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(buffer.data(), std::streamsize(buffer.size()));
  errno = 0;
  in.open(path, std::ios::binary);
  if (!in)
    return std::unexpected(
        error::IOError(error::IOError::FileRead{path, error::OsError::from_errno(errno != 0 ? errno : EIO)}));
  graph::TraversalGraph g;
  // No unit: a failed load drops the whole graph.
  g.undo_log().replaying = true;
  errno = 0;
  auto read = graphml_import_outside_units(g, in, {});
  g.undo_log().replaying = false;
  if (!read) return std::unexpected(std::move(read.error()));
  if (in.bad())
    return std::unexpected(
        error::IOError(error::IOError::FileRead{path, error::OsError::from_errno(errno != 0 ? errno : EIO)}));
  return g;
}

void install_graph_readers() {
  traversal::GraphSource::set_reader(
      traversal::GraphFileFormat::GraphML,
      [](std::istream& in, const std::string& path, graph::TraversalGraph& g) -> std::expected<void, error::IOError> {
        errno = 0;
        if (auto r = graphml_import_outside_units(g, in, {}); !r) return r;
        if (in.bad())
          return std::unexpected(error::IOError(
              error::IOError::FileRead{path, error::OsError::from_errno(errno != 0 ? errno : EIO)}));
        return {};
      });
}

}  // namespace marrowvine::io
