// Whole-graph import and export for scripts. The format readers and writers live in
// an area the engine does not include; the program that links them installs them
// here when it starts (see set_graph_file_io).
#pragma once

#include <expected>
#include <functional>
#include <istream>
#include <string>

#include "error/io_error.hpp"
#include "graph/shared/graph.hpp"
#include "traversal/option_map.hpp"

namespace marrowvine::traversal {

enum class GraphFileKind : std::uint8_t { GraphML, GraphSON };

struct GraphFileIo {
  // Adds the input to the graph as one unit (all or nothing), its memory budget taking its limit from
  // the options; the answer is the import's report text (empty for GraphML).
  std::function<std::expected<std::string, error::IOError>(graph::shared::Graph& graph, GraphFileKind kind,
                                                           std::istream& in, const OptionMap* options)>
      import_stream;
  // Writes the whole graph to `name` inside the directory `dir_fd` (AT_FDCWD: `name` is a path), replacing
  // an existing file only once the output is complete; `path` names the file in messages.
  std::function<std::expected<void, error::IOError>(const graph::shared::Graph& graph, GraphFileKind kind,
                                                    int dir_fd, const std::string& name, const std::string& path,
                                                    bool beautify)>
      export_file;
};

// Installs the operations (once, at start-up); none installed: scripts cannot move graph files.
void set_graph_file_io(GraphFileIo io);
// The installed operations, or null.
const GraphFileIo* graph_file_io();

}  // namespace marrowvine::traversal
