// Graph.save and Graph.load: the packed snapshot file of one graph, and the
// snapshot reader behind graph files named "*.msnap".
#include <cstring>
#include <istream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "error/diagnostic.hpp"
#include "persist/snapshot.hpp"
#include "python/args.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/graph.hpp"
#include "python/store.hpp"
#include "traversal/graph_source.hpp"

namespace marrowvine::python {

namespace {

// Lets the snapshot loader read from a stream it does not own; the stream must outlive this
// object. A short count is normal near the end: with 10 bytes left, a request for 4096 gives 10
// and the next gives 0, which means the end of the data.
class IstreamSource : public persist::snapshot::ByteSource {
 public:
  explicit IstreamSource(std::istream& in) : in_(in) {}
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
    in_.read(buffer, static_cast<std::streamsize>(size));
    std::size_t n = static_cast<std::size_t>(in_.gcount());
    // Only a read that got nothing reports a broken stream. Bytes that arrived before the break
    // are handed over first, and the error follows on the next call.
    if (n == 0 && in_.bad()) return std::unexpected(std::string("the stream failed"));
    return n;
  }

 private:
  std::istream& in_;
};

// Copies the text into out, so that it can be used after the interpreter lock is released.
bool snapshot_text_arg(const char* function, const char* name, PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) return argument_type_error(function, name, "str", value);
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) return false;
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

// Always returns null, so callers can return its result directly. The exception is raised under
// its own type, and PyErr_SetObject takes a reference of its own, which is why the one held here
// is dropped.
PyObject* snapshot_raise(const std::string& message) {
  auto parts = split_message_and_help(message);
  PyObject* exception = new_marrowvine_error(parts.message, parts.help);
  if (exception == nullptr) return nullptr;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
  Py_DECREF(exception);
  return nullptr;
}

constexpr const char* const save_names[] = {"path", "name"};
constexpr const char* const load_names[] = {"path", "memory_limit", "memory_headroom"};

}  // namespace

const char* const graph_save_doc =
    "save($self, path, *, name=None)\n"
    "--\n"
    "\n"
    "``graph.save(path, *, name=None)``: writes this graph as a packed snapshot (the\n"
    "lossless binary format, ``.msnap``): data with every value type, the schema, the lineage\n"
    "id, the commit position and the auto-id sequences.\n"
    "\n"
    "``Graph.load(path)`` reads the file back. The file is written beside the target and\n"
    "renamed over it, so a failed save leaves an existing file as it was. Returns a dict with\n"
    "the keys commit_seq, vertex_count and edge_count.";

const char* const graph_load_doc =
    "load(path, *, memory_limit=None, memory_headroom=None)\n"
    "--\n"
    "\n"
    "``Graph.load(path, *, memory_limit=None, memory_headroom=None)``: reads a packed\n"
    "snapshot written by ``graph.save``.\n"
    "\n"
    "No schema validation is done: the checksums protect the data, and a damaged file raises\n"
    "``MarrowvineError`` naming the section and byte. A numeric ``memory_limit`` also refuses a\n"
    "snapshot whose size estimate does not fit. The keywords are those of ``Graph()``.";

PyObject* graph_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* argv[2];
    if (!parse_fastcall({"save", save_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
    std::string path, name;
    if (!path_argument("save", "path", argv[0], path)) return nullptr;
    // A name of None and an empty one end up the same, as both leave the string empty.
    if (!absent(argv[1]) && !snapshot_text_arg("save", "name", argv[1], name)) return nullptr;
    auto shared = graph_of(self).shared();
    std::string failure;
    std::optional<persist::snapshot::SnapshotInfo> info;
    Py_BEGIN_ALLOW_THREADS
    persist::snapshot::WriteOptions options;
    options.name = name;
    // Opened before the graph is read, so a path that cannot be written fails without asking for
    // read access.
    auto file = base::AtomicFileWriter::open(path);
    if (!file) {
      failure = fmt::format("Error: cannot create '{}': {}", path, std::strerror(file.error()));
    } else {
      // Called by write_snapshot with the bytes to store. A file error is turned into a
      // PersistError, which ends up in failure through the same store_diagnostic as the writer's
      // own errors.
      persist::snapshot::ByteSink sink = [&](std::string_view b) -> std::expected<void, persist::PersistError> {
        if (auto w = file->write(b); !w) {
          return std::unexpected(persist::PersistError::io_while("writing the snapshot", std::strerror(w.error())));
        }
        return {};
      };
      // Stays in scope to the end of this block, so the read access lasts through the flush and
      // the commit as well.
      auto read = shared->read();
      if (!read) {
        failure = error::format_diagnostic(read.error());
      } else {
        // The snapshot carries the graph's lineage id, made here on first use, so that a journal
        // started afterwards continues the same lineage; the id has a mutex of its own.
        (void)const_cast<graph::TraversalGraph&>(read->graph()).graph_id();
        auto written = persist::snapshot::write_snapshot(read->graph(), sink, options);
        if (!written) failure = store_diagnostic(written.error());
        else info = *written;
      }
      // The last buffered bytes are written first, so that a failure of the
      // sync that makes the file durable is told apart from a failed write.
      if (failure.empty()) {
        if (auto f = file->flush(); !f) {
          failure = fmt::format("Error: cannot write '{}': {}", path, std::strerror(f.error()));
        } else if (auto c = file->commit(); !c) {
          failure = fmt::format("Error: cannot sync '{}': {}", path, std::strerror(c.error()));
        }
      }
      // Failures of the read, the writing, the flush and the commit all meet here, so the new file
      // is given up in one place. A failed open never gets this far, having no file to abandon.
      if (!failure.empty()) file->abandon();
    }
    Py_END_ALLOW_THREADS
    if (!failure.empty()) return snapshot_raise(failure);
    PyObject* out = PyDict_New();
    if (out == nullptr) return nullptr;
    // info is set whenever failure is empty, because only a successful write_snapshot fills it and
    // every other path leaves a message.
    const std::pair<const char*, std::uint64_t> fields[] = {
        {"commit_seq", info->commit_seq}, {"vertex_count", info->vertex_count}, {"edge_count", info->edge_count}};
    for (const auto& [key, v] : fields) {
      PyObject* n = PyLong_FromUnsignedLongLong(v);
      // The dict takes its own reference to n, so n is released on success and on failure alike.
      if (n == nullptr || PyDict_SetItemString(out, key, n) != 0) {
        Py_XDECREF(n);
        Py_DECREF(out);
        return nullptr;
      }
      Py_DECREF(n);
    }
    return out;
  });
}

// All arguments are checked before the file is opened. The data goes into a local graph that is
// wrapped for Python only at the end, so a load that fails halfway never shows a partly filled
// graph to the caller.
PyObject* graph_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* argv[3];
    if (!parse_fastcall({"load", load_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
    std::string path;
    if (!path_argument("load", "path", argv[0], path)) return nullptr;
    std::optional<std::uint64_t> headroom;
    if (!optional_u64("load", "memory_headroom", argv[2], headroom)) return nullptr;
    std::optional<value::ElementProperty> limit;
    if (!memory_limit_value(argv[1], limit)) return nullptr;
    persist::snapshot::LoadLimits limits;
    // Only a numeric limit reaches the loader, where it can refuse a snapshot by its estimated
    // size. Any other form is left to with_memory_budget below, which gets the original argument.
    if (limit && limit->is_number()) limits.memory_limit = static_cast<std::uint64_t>(limit->number().as_int());
    std::string failure;
    graph::TraversalGraph graph;
    Py_BEGIN_ALLOW_THREADS
    auto src = persist::snapshot::FileSource::open(path);
    // Opening can already find the file damaged. That case keeps its full diagnostic, while other
    // failures are reported as a path that cannot be opened.
    if (!src && src.error().kind == persist::PersistError::Kind::Corrupt) {
      failure = store_diagnostic(src.error());
    } else if (!src) {
      failure = fmt::format("Error: cannot open '{}': {}", path, src.error().reason);
    } else {
      auto loaded = persist::snapshot::load_snapshot(std::move(*src), limits, graph);
      if (!loaded) failure = store_diagnostic(loaded.error());
    }
    Py_END_ALLOW_THREADS
    if (!failure.empty()) return snapshot_raise(failure);
    // Applied after the load, so a numeric limit serves twice: first against the estimate, then as
    // the budget of the finished graph.
    if (!with_memory_budget(graph, argv[1], headroom)) return nullptr;
    return into_pyobject(Graph::wrap(std::move(graph)));
  });
}

// Sets only the read side of the packed snapshot format. The reader borrows the stream for the
// length of one call and uses default limits, so no memory limit from Graph.load applies to it.
void register_snapshot_reader() {
  traversal::GraphFileIo snapshot;
  snapshot.read = [](std::istream& in, const std::string& path,
                     graph::TraversalGraph& graph) -> std::expected<void, error::IOError> {
    auto loaded = persist::snapshot::load_snapshot(std::make_unique<IstreamSource>(in),
                                                   persist::snapshot::LoadLimits{}, graph);
    // The cause is boxed whole beside the path, so the caller can still get at the snapshot error
    // itself.
    if (!loaded)
      return std::unexpected(error::IOError(
          error::IOError::Snapshot{path, std::make_unique<persist::BoxedError>(std::move(loaded.error()))}));
    return {};
  };
  traversal::set_graph_file_io(traversal::GraphFileFormat::PackedSnapshot, std::move(snapshot));
}

}  // namespace marrowvine::python
