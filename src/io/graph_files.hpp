// Whole-graph import and export of files for the shared graph handle, and the
// graph-file readers this area installs for graph sources.
#pragma once

#include <expected>
#include <string>

#include <istream>
#include <utility>

#include "error/io_error.hpp"
#include "graph/shared/graph.hpp"
#include "io/graphson.hpp"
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

// The same for GraphSON: the unit is named "GraphSON import"; the answer is the import report.
std::expected<graphson::ImportReport, error::IOError> import_graphson_file(graph::shared::Graph& graph,
                                                                          const std::string& path,
                                                                          const traversal::OptionMap* options = nullptr);

// The stream forms: the caller opened the input.
std::expected<void, error::IOError> import_graphml_stream(graph::shared::Graph& graph, std::istream& in,
                                                          const traversal::OptionMap* options);
std::expected<graphson::ImportReport, error::IOError> import_graphson_stream(graph::shared::Graph& graph,
                                                                            std::istream& in,
                                                                            const traversal::OptionMap* options);

// Writes the graph as GraphSON 3.0, one vertex per line, replacing `path` only once the whole output is
// on disk.
std::expected<void, error::IOError> export_graphson_file(const graph::shared::Graph& graph, const std::string& path);

// A new graph holding the GraphSON file's elements, read outside any unit, with the import report.
std::expected<std::pair<graph::TraversalGraph, graphson::ImportReport>, error::IOError> read_graphson_file(
    const std::string& path);

// Installs the readers of this area's formats in the graph-source table.
// Also installs the script functions' import and export operations.
void install_graph_readers();

}  // namespace marrowvine::io
