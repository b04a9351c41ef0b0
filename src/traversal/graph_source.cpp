/*
 * Turns a path or an open descriptor into a new graph. The path's ending picks the format, the
 * format picks the installed reader, and read_stream runs that reader on an empty graph. An
 * unknown ending is refused before a file is opened or a descriptor duplicated. Since readers come
 * from the table in graph_file_io, they must be installed before a file can be read.
 */
#include "traversal/graph_source.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <mutex>
#include <vector>

namespace marrowvine::traversal {
namespace {

// The buffer each format is read through.
std::size_t buffer_bytes(GraphFileFormat f) { return f == GraphFileFormat::PackedSnapshot ? 1048576 : 131072; }

std::string_view format_operation(GraphFileFormat f) {
    switch (f) {
        case GraphFileFormat::GraphSON: return "reading GraphSON files";
        case GraphFileFormat::GraphML: return "reading GraphML files";
        case GraphFileFormat::PackedSnapshot: return "reading packed snapshots";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "reading graph files";
}

// Only the text is folded, and only A to Z, so the suffix must be given in lower case. For
// "G.JSON" and ".json" the tail ".JSON" folds to ".json" and matches.
bool ends_with_lower(std::string_view text, std::string_view suffix) {
    // Without this test the subtraction below would wrap round for a text shorter than the suffix.
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

}  // namespace

// Only the very end counts: "a.json.bak" has no format, and ".jsonl" needs its own entry because
// it does not end in ".json".
std::optional<GraphFileFormat> GraphSource::format_of(std::string_view path) {
    for (auto s : {".json", ".jsonl", ".graphson"}) {
        if (ends_with_lower(path, s)) return GraphFileFormat::GraphSON;
    }
    for (auto s : {".xml", ".graphml"}) {
        if (ends_with_lower(path, s)) return GraphFileFormat::GraphML;
    }
    if (ends_with_lower(path, ".msnap")) return GraphFileFormat::PackedSnapshot;
    return std::nullopt;
}

std::expected<std::shared_ptr<graph::shared::Graph>, error::IOError> GraphSource::from_file(std::string_view path) {
    auto graph = read_file(path);
    if (!graph) return std::unexpected(std::move(graph.error()));
    return graph::shared::Graph::new_(std::move(*graph));
}

namespace {

std::expected<graph::TraversalGraph, error::IOError> read_stream(std::istream& in, const std::string& text,
                                                                 GraphFileFormat format) {
    // A copy of the installed function, so installing another reader during the load does not
    // affect this one.
    const auto reader = graph_file_io(format).read;
    if (!reader) {
        return std::unexpected(error::IOError(
            error::IOError::Graph{error::GraphError(error::GraphError::Unsupported{format_operation(format)})}));
    }
    graph::TraversalGraph graph;
    // A file load is no unit of work: with the replay switch on, writes that would open a unit of their own
    // (schema, definitions) apply directly, like the element writes.
    const bool was_replaying = graph.undo_log().replaying;
    graph.undo_log().replaying = true;
    auto read = reader(in, text, graph);
    // Put back before the result is looked at, so the graph handed out has its undo log in the
    // usual mode.
    graph.undo_log().replaying = was_replaying;
    if (!read) return std::unexpected(std::move(read.error()));
    return graph;
}

}  // namespace

std::expected<graph::TraversalGraph, error::IOError> GraphSource::read_file(std::string_view path) {
    const std::string text(path);
    const auto format = format_of(path);
    if (!format) return std::unexpected(error::IOError(error::IOError::UnsupportedFormat{text}));
    std::ifstream in;
    std::vector<char> buffer(buffer_bytes(*format));
    // The buffer has to be set before the file is opened, as libstdc++ ignores it on an open file.
    in.rdbuf()->pubsetbuf(buffer.data(), std::streamsize(buffer.size()));
    // Cleared so that an error left by an earlier call is not reported for this open; if the open
    // fails without setting it, EIO stands in.
    errno = 0;
    in.open(text, std::ios::binary);
    if (!in) {
        const int err = errno != 0 ? errno : EIO;
        return std::unexpected(error::IOError(error::IOError::FileRead{text, error::OsError::from_errno(err)}));
    }
    return read_stream(in, text, *format);
}

std::expected<graph::TraversalGraph, error::IOError> GraphSource::read_descriptor(int fd, std::string_view path) {
    const std::string text(path);
    const auto format = format_of(path);
    if (!format) return std::unexpected(error::IOError(error::IOError::UnsupportedFormat{text}));
    // The stream buffer closes what it holds, so it gets a descriptor of its own.
    const int own = ::dup(fd);
    if (own < 0) return std::unexpected(error::IOError(error::IOError::FileRead{text, error::OsError::from_errno(errno)}));
    // A duplicated descriptor shares its file offset with the original: reading starts where the
    // caller's descriptor stands and moves it along.
    __gnu_cxx::stdio_filebuf<char> buffer(own, std::ios::in | std::ios::binary, buffer_bytes(*format));
    std::istream in(&buffer);
    return read_stream(in, text, *format);
}

// Each call builds a fresh graph, so changes to one sample do not show in another.
std::shared_ptr<graph::shared::Graph> GraphSource::tinkerpop_modern() {
    return graph::shared::Graph::new_(graph::TraversalGraph::tinkerpop_modern());
}

std::shared_ptr<graph::shared::Graph> GraphSource::empty() { return graph::shared::Graph::new_(graph::TraversalGraph()); }

}  // namespace marrowvine::traversal
