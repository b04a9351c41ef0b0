#include "python/graph_io.hpp"

#include <string>

#include "error/diagnostic.hpp"
#include "io/graph_files.hpp"
#include "python/args.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/graph.hpp"

namespace marrowvine::python {

const char* const import_graphml_doc =
    "import_graphml($self, path)\n"
    "--\n"
    "\n"
    "``graph.import_graphml(path)``: imports a GraphML file into this live graph as one unit:\n"
    "either every element of the file is added, or (a parse error, a schema violation) the\n"
    "graph is left unchanged and ``MarrowvineError`` is raised.";

const char* const export_graphml_doc =
    "export_graphml($self, path)\n"
    "--\n"
    "\n"
    "``graph.export_graphml(path)``: writes this graph out as GraphML.\n"
    "\n"
    "The file is replaced only once the whole document is written and synced; a failed export\n"
    "leaves an existing file as it was. GraphML carries no schema: keep the schema JSON\n"
    "separately and set it on the target graph before importing to restore declared types.";

const char* const from_graphml_doc =
    "from_graphml(path, *, memory_limit=None, memory_headroom=None)\n"
    "--\n"
    "\n"
    "``Graph.from_graphml(path, *, memory_limit=None, memory_headroom=None)``: loads a graph\n"
    "from a GraphML file.\n"
    "\n"
    "A file that cannot be read or parsed raises ``MarrowvineError``. The other keywords are\n"
    "those of ``Graph()``; the memory budget applies to the traversals after the load, not to\n"
    "the load.";

namespace {

constexpr const char* const gio_path_names[] = {"path"};
constexpr const char* const gio_from_names[] = {"path", "memory_limit", "memory_headroom"};

bool gio_path(const char* function, PyObject* given, std::string& out) {
    if (given == nullptr || !PyUnicode_Check(given)) return argument_type_error(function, "path", "str", given);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(given, &size);
    if (text == nullptr) return false;
    out.assign(text, static_cast<std::size_t>(size));
    return true;
}

PyObject* gio_raise(const error::IOError& err) {
    const MessageAndHelp parts = split_message_and_help(error::format_diagnostic(err));
    return raise_exception(new_marrowvine_error(parts.message, parts.help));
}

}  // namespace

PyObject* graph_import_graphml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[1];
        if (!parse_fastcall({"import_graphml", gio_path_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::string path;
        if (!gio_path("import_graphml", argv[0], path)) return nullptr;
        auto shared = graph_of(self).shared();
        std::expected<void, error::IOError> done;
        Py_BEGIN_ALLOW_THREADS
        done = io::import_graphml_file(*shared, path);
        Py_END_ALLOW_THREADS
        if (!done) return gio_raise(done.error());
        Py_RETURN_NONE;
    });
}

PyObject* graph_export_graphml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[1];
        if (!parse_fastcall({"export_graphml", gio_path_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::string path;
        if (!gio_path("export_graphml", argv[0], path)) return nullptr;
        auto shared = graph_of(self).shared();
        auto done = io::export_graphml_file(*shared, path);
        if (!done) return gio_raise(done.error());
        Py_RETURN_NONE;
    });
}

PyObject* graph_from_graphml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[3];
        if (!parse_fastcall({"from_graphml", gio_from_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::string path;
        if (!gio_path("from_graphml", argv[0], path)) return nullptr;
        std::optional<std::uint64_t> headroom;
        if (!optional_u64("from_graphml", "memory_headroom", argv[2], headroom)) return nullptr;
        std::optional<value::ElementProperty> limit;
        if (!memory_limit_value(argv[1], limit)) return nullptr;
        std::expected<graph::TraversalGraph, error::IOError> loaded;
        Py_BEGIN_ALLOW_THREADS
        loaded = io::read_graphml_file(path);
        Py_END_ALLOW_THREADS
        if (!loaded) return gio_raise(loaded.error());
        if (!with_memory_budget(*loaded, argv[1], headroom)) return nullptr;
        return into_pyobject(Graph::wrap(std::move(*loaded)));
    });
}

}  // namespace marrowvine::python
