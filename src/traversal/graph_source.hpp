// New, independent graphs: from a graph file, as the modern sample graph, or
// empty, each inside a shared graph handle of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/io_error.hpp"
#include "graph/shared/graph.hpp"
#include "traversal/graph_file_io.hpp"

namespace marrowvine::traversal {

// Files are read by the format readers installed at start-up (see set_graph_file_io).

class GraphSource {
 public:
    static std::expected<std::shared_ptr<graph::shared::Graph>, error::IOError> from_file(std::string_view path);
    // The same graph, owned by the caller instead of a shared handle.
    static std::expected<graph::TraversalGraph, error::IOError> read_file(std::string_view path);
    // Reads an already open file, `path` naming it for the format and for
    // messages only: a caller that opened the file under a policy's root reads
    // what it opened, never the name again. The descriptor stays the caller's.
    static std::expected<graph::TraversalGraph, error::IOError> read_descriptor(int fd, std::string_view path);
    static std::shared_ptr<graph::shared::Graph> tinkerpop_modern();
    static std::shared_ptr<graph::shared::Graph> empty();

    // The format a path names by its ending, compared in lower case.
    static std::optional<GraphFileFormat> format_of(std::string_view path);
};

}  // namespace marrowvine::traversal
