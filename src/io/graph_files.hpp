// Whole-graph import and export of files for the shared graph handle, and the
// graph-file readers this area installs for graph sources.
#pragma once

#include <expected>
#include <string>

#include "error/io_error.hpp"
#include "graph/shared/graph.hpp"
#include "traversal/option_map.hpp"

namespace marrowvine::io {

// Adds the file's elements to the graph as one unit named "GraphML import":
// all of them, or (on any error) none.
std::expected<void, error::IOError> import_graphml_file(graph::shared::Graph& graph, const std::string& path,
                                                        const traversal::OptionMap* options = nullptr);

// Writes the graph as GraphML, replacing `path` only once the whole document
// is on disk.
std::expected<void, error::IOError> export_graphml_file(const graph::shared::Graph& graph, const std::string& path);

// The same, the file opened beneath `dir_fd` under `name` (a plain file name),
// `path` naming it in messages.
std::expected<void, error::IOError> export_graphml_at(const graph::shared::Graph& graph, int dir_fd,
                                                      const std::string& name, const std::string& path);

// A new graph holding the file's elements, read outside any unit.
std::expected<graph::TraversalGraph, error::IOError> read_graphml_file(const std::string& path);

// Installs the readers of this area's formats in the graph-source table.
void install_graph_readers();

}  // namespace marrowvine::io
