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

namespace marrowvine::traversal {

enum class GraphFileFormat : std::uint8_t { GraphSON, GraphML, PackedSnapshot };

// Fills an empty graph from an open file. The file readers live in the areas
// that own the formats, which the engine does not include; the program that
// links them installs them in this table when it starts (see set_reader).
using GraphFileReader = std::function<std::expected<void, error::IOError>(
    std::istream& in, const std::string& path, graph::TraversalGraph& graph)>;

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
    // Installs (or removes, with null) the reader of a format.
    static void set_reader(GraphFileFormat format, GraphFileReader reader);
    // Whether any format has a reader installed.
    static bool has_readers();
};

}  // namespace marrowvine::traversal
