// Graph files. The format readers and writers live in areas the engine does not include; the
// program that links them installs each format's operations in this one table when it starts
// (see set_graph_file_io). Graph sources read through it, and scripts import and export through it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <istream>
#include <string>

#include "error/io_error.hpp"
#include "graph/shared/graph.hpp"
#include "traversal/option_map.hpp"

namespace marrowvine::traversal {

enum class GraphFileFormat : std::uint8_t { GraphSON, GraphML, PackedSnapshot };

// What the area that owns a format installs; an empty member: the format cannot do that.
struct GraphFileIo {
  // Fills an empty graph from an open file, `path` naming it in messages.
  std::function<std::expected<void, error::IOError>(std::istream& in, const std::string& path,
                                                    graph::TraversalGraph& graph)>
      read;
  // Adds the input to the graph as one unit (all or nothing), its memory budget taking its limit from
  // the options; the answer is the import's report text (empty where the format has none).
  std::function<std::expected<std::string, error::IOError>(graph::shared::Graph& graph, std::istream& in,
                                                           const OptionMap* options)>
      import_stream;
  // Writes the whole graph to `name` inside the directory `dir_fd` (AT_FDCWD: `name` is a path), replacing
  // an existing file only once the output is complete; `path` names the file in messages.
  std::function<std::expected<void, error::IOError>(const graph::shared::Graph& graph, int dir_fd,
                                                    const std::string& name, const std::string& path,
                                                    bool beautify)>
      export_file;
};

// Installs (or, with an empty entry, removes) the operations of a format.
void set_graph_file_io(GraphFileFormat format, GraphFileIo io);
// The format's operations as installed now: a copy, so that installing anew never changes one in use.
GraphFileIo graph_file_io(GraphFileFormat format);
// Whether any format can be read.
bool has_graph_file_readers();

}  // namespace marrowvine::traversal
