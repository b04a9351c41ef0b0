/*
 * Connects GraphML and GraphSON files to Python Graph objects. Import and export methods work on
 * the shared graph of an existing object, while the two from_ functions meet in gio_from, which
 * loads a file into a new graph, applies the memory keywords and wraps the result. Failures of the
 * file layer become diagnostic text, which gio_raise_text splits into message and help for a
 * MarrowvineError. Work done with the interpreter lock released must not touch Python, so it
 * leaves its outcome in C++ variables that are turned into exceptions once the lock is held again.
 */
#include "python/graph_io.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "error/diagnostic.hpp"
#include "graph/schema/schema.hpp"
#include "io/graph_files.hpp"
#include "value/json_reader.hpp"
#include "value/physical.hpp"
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

const char* const import_graphson_doc =
    "import_graphson($self, path)\n"
    "--\n"
    "\n"
    "``graph.import_graphson(path)``: imports a GraphSON file into this live graph as one unit\n"
    "(all or nothing, like ``import_graphml``).\n"
    "\n"
    "Data the import skips (dates, types the graph cannot hold, edges to missing vertices) is\n"
    "reported in one ``UserWarning``, as by ``Graph.from_graphson``.";

const char* const export_graphson_doc =
    "export_graphson($self, path)\n"
    "--\n"
    "\n"
    "``graph.export_graphson(path)``: writes this graph out as GraphSON 3.0 in the line form,\n"
    "which TinkerGraph's ``g.io(path).read()`` loads.\n"
    "\n"
    "Values keep their types (``uuid``, ``array`` and ``object`` too); the file carries no schema.\n"
    "The file is replaced only once the whole output is written and synced.";

const char* const from_graphml_doc =
    "from_graphml(path, *, schema=None, mode=None, memory_limit=None, memory_headroom=None)\n"
    "--\n"
    "\n"
    "``Graph.from_graphml(path, *, schema=None, mode=None, memory_limit=None,\n"
    "memory_headroom=None)``: loads a graph from a GraphML file (see also\n"
    "``Graph.from_graphson``).\n"
    "\n"
    "A file that cannot be read or parsed raises ``MarrowvineError``. GraphML carries no schema:\n"
    "``schema`` (JSON text or a dict) is set on the new, empty graph first, ``mode`` replacing its\n"
    "own mode, and the file is imported into it as one unit; properties the schema declares\n"
    "``uuid``, ``array`` or ``object`` come back with that type instead of as strings, and in the\n"
    "modes open and closed a violation fails the load with the usual report. The other keywords\n"
    "are those of ``Graph()``; the memory budget applies to the traversals after the load, not to\n"
    "the load.";

const char* const from_graphson_doc =
    "from_graphson(path, *, schema=None, mode=None, memory_limit=None, memory_headroom=None)\n"
    "--\n"
    "\n"
    "``Graph.from_graphson(path, *, schema=None, mode=None, memory_limit=None,\n"
    "memory_headroom=None)``: loads a graph from a GraphSON 3.0 file (one vertex per line,\n"
    "TinkerPop's default, or one ``{\"vertices\": [...]}`` document; 2.0 and untyped 1.0 read\n"
    "too).\n"
    "\n"
    "A file that cannot be read or parsed raises ``MarrowvineError``. Data the import skips\n"
    "(dates, types the graph cannot hold, edges to missing vertices) is no error but is reported\n"
    "in one ``UserWarning``. ``schema`` and ``mode`` work as for ``Graph.from_graphml``. The other\n"
    "keywords are those of ``Graph()``; the memory budget applies to the traversals after the\n"
    "load, not to the load.";

namespace {

constexpr const char* const gio_path_names[] = {"path"};
// gio_from addresses its arguments by position in this list, from path at 0 to memory_headroom at
// 4.
constexpr const char* const gio_from_names[] = {"path", "schema", "mode", "memory_limit", "memory_headroom"};

// Fixes the argument name to "path", so that the import, export and from_ functions report a bad
// path in the same way.
bool gio_path(const char* function, PyObject* given, std::string& out) {
    return path_argument(function, "path", given, out);
}

// Takes text and not an error object, because the load with a schema has only the formatted
// diagnostic left when it comes to raise. Returns null, ready to be passed back to Python.
PyObject* gio_raise_text(const std::string& diagnostic) {
    const MessageAndHelp parts = split_message_and_help(diagnostic);
    return raise_exception(new_marrowvine_error(parts.message, parts.help));
}

PyObject* gio_raise(const error::IOError& err) { return gio_raise_text(error::format_diagnostic(err)); }

// One UserWarning when the import skipped data; false with the warning's exception set when the
// warning filters turned it into an error.
bool warn_graphson_skips(const std::string& path, const io::graphson::ImportReport& report) {
    if (!report.has_skips()) return true;
    std::string message = fmt::format("GraphSON import of '{}': {}", path, report.to_string());
    // PyErr_WarnEx reads a C string and would cut the text at an embedded NUL. Such a message is
    // blanked as a whole, and the warning is still issued.
    if (message.find('\0') != std::string::npos) message.clear();
    return PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) == 0;
}

// The schema argument as JSON text with the mode; none without a schema.
struct SchemaArgument {
    std::string json;
    // Empty when the caller gave no mode, in which case the schema keeps the mode it declares
    // itself.
    std::optional<std::string> mode;
};

// Collects both keywords as plain strings, since the graph is later built from them without the
// interpreter lock. On success an empty `out` means that no schema was given. The mode's type is
// checked here, but its spelling is only judged by parse_mode in new_graph_with_schema.
bool load_schema_argument(const char* function, PyObject* schema, PyObject* mode, std::optional<SchemaArgument>& out) {
    std::optional<std::string> mode_text;
    if (!absent(mode)) {
        if (!PyUnicode_Check(mode)) return argument_type_error(function, "mode", "str or None", mode);
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(mode, &size);
        if (text == nullptr) return false;
        mode_text.emplace(text, static_cast<std::size_t>(size));
    }
    if (absent(schema)) {
        // A mode has nothing to act on without a schema, so the combination is refused instead of
        // being silently ignored.
        if (mode_text) {
            PyErr_SetString(PyExc_ValueError, "mode applies only together with schema=");
            return false;
        }
        return true;
    }
    std::string text;
    // A failure here has already set the Python error, and `out` stays empty.
    if (!json_text(schema, text)) return false;
    out = SchemaArgument{std::move(text), std::move(mode_text)};
    return true;
}

// A new shared graph holding the schema, or the failure's diagnostic text.
std::expected<std::shared_ptr<graph::shared::Graph>, std::string> new_graph_with_schema(const SchemaArgument& arg) {
    // This function runs with the interpreter lock released, so each failing step returns its
    // diagnostic as text and leaves raising to gio_from.
    auto document = value::read_json(arg.json, 264);
    if (!document) {
        // The reader's own error is wrapped in an IOError so that it passes through the same
        // formatter as the file errors and reaches the user in the same shape.
        error::IOError e(error::IOError::JsonParse{error::JsonParseError{document.error().to_string(), 0, 0}});
        return std::unexpected(error::format_diagnostic(e));
    }
    auto schema = graph::schema::GraphSchema::from_physical(*document);
    if (!schema) return std::unexpected(error::format_diagnostic(schema.error()));
    // The given mode replaces the schema's own before set_schema sees it. The following import is
    // thereby checked under the mode the caller asked for.
    if (arg.mode) {
        auto mode = graph::schema::parse_mode(*arg.mode);
        if (!mode) return std::unexpected(error::format_diagnostic(mode.error()));
        schema->set_mode(*mode);
    }
    // The schema goes onto an empty graph, so there is no earlier data it could conflict with. It
    // has to be in place before the import for declared types to apply to the incoming values.
    auto shared = graph::shared::Graph::new_(graph::TraversalGraph());
    if (auto set = shared->set_schema(std::move(*schema)); !set) return std::unexpected(error::format_diagnostic(set.error()));
    return shared;
}

// Selects the reader in gio_from. The formats also differ in that GraphSON yields a report of
// skipped data and GraphML does not.
enum class GioFormat { GraphML, GraphSON };

// Graph.from_graphml and Graph.from_graphson.
PyObject* gio_from(const char* function, GioFormat format, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* argv[5];
    if (!parse_fastcall({function, gio_from_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
    std::string path;
    if (!gio_path(function, argv[0], path)) return nullptr;
    std::optional<std::uint64_t> headroom;
    // The headroom and the schema arguments are converted before the file is opened, so mistakes
    // in them are reported without the cost of a load.
    if (!optional_u64(function, "memory_headroom", argv[4], headroom)) return nullptr;
    std::optional<SchemaArgument> schema;
    if (!load_schema_argument(function, argv[1], argv[2], schema)) return nullptr;

    // Stays empty for GraphML, which makes the warning step below a no-op for that format.
    std::optional<io::graphson::ImportReport> report;
    // Filled only when loading succeeded. In the branch with a schema, a null pointer afterwards
    // is the sign that `failure` holds the reason.
    std::shared_ptr<graph::shared::Graph> shared;
    // Without a schema the file is read straight into a plain graph, which becomes shared
    // afterwards. With one, the shared graph has to exist first, because the import runs against
    // its schema.
    if (!schema) {
        std::optional<graph::TraversalGraph> loaded;
        if (format == GioFormat::GraphML) {
            auto r = io::read_graphml_file(path);
            if (!r) return gio_raise(r.error());
            loaded = std::move(*r);
        } else {
            auto r = io::read_graphson_file(path);
            if (!r) return gio_raise(r.error());
            loaded = std::move(r->first);
            report = std::move(r->second);
        }
        shared = graph::shared::Graph::new_(std::move(*loaded));
    } else {
        std::string failure;
        // Other Python threads can run during the load. The macro pair opens and closes a C++
        // block, so whatever is needed afterwards is declared before it, and the code must not
        // return from inside, as that would skip taking the lock back.
        Py_BEGIN_ALLOW_THREADS
        auto made = new_graph_with_schema(*schema);
        if (!made) {
            failure = std::move(made.error());
        } else if (format == GioFormat::GraphML) {
            // The new graph moves into `shared` only if the import succeeds. After a failure it is
            // dropped together with `made`, and the caller never sees a graph that has a schema
            // but no data.
            if (auto r = io::import_graphml_file(**made, path); !r) failure = error::format_diagnostic(r.error());
            else shared = std::move(*made);
        } else {
            auto r = io::import_graphson_file(**made, path);
            if (!r) {
                failure = error::format_diagnostic(r.error());
            } else {
                // The report is taken over together with the graph, so the warning can be issued
                // after the lock is back.
                report = std::move(*r);
                shared = std::move(*made);
            }
        }
        Py_END_ALLOW_THREADS
        if (!shared) return gio_raise_text(failure);
    }
    // Issuing a warning runs Python code, so it waits until the lock is held. If the filters turn
    // it into an error, the newly loaded graph is discarded and the exception is raised in its
    // place.
    if (report && !warn_graphson_skips(path, *report)) return nullptr;
    {
        // The graph is already shared at this point, so its policy is amended through a write
        // guard. The inner block ends the guard before the graph is handed to its Python object.
        // with_memory_budget sets its own ValueError or TypeError, which is why its failure is
        // returned without a further raise.
        auto guard = shared->write();
        if (!guard) return gio_raise_text(error::format_diagnostic(guard.error()));
        if (!with_memory_budget(guard->graph(), argv[3], headroom)) return nullptr;
    }
    // Uses the Graph constructor directly and not Graph::wrap, since wrap would expect a plain
    // graph and make a second shared one.
    return into_pyobject(std::make_unique<Graph>(std::move(shared)));
}

}  // namespace

PyObject* graph_import_graphml(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[1];
        if (!parse_fastcall({"import_graphml", gio_path_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::string path;
        if (!gio_path("import_graphml", argv[0], path)) return nullptr;
        // A shared_ptr of its own keeps the graph alive for this call while the interpreter lock
        // is released.
        auto shared = graph_of(self).shared();
        // Declared outside the unlocked block because the result is examined after it. The error
        // is converted into a Python exception only once the lock is held again.
        std::expected<void, error::IOError> done;
        Py_BEGIN_ALLOW_THREADS
        done = io::import_graphml_file(*shared, path);
        Py_END_ALLOW_THREADS
        if (!done) return gio_raise(done.error());
        Py_RETURN_NONE;
    });
}

PyObject* graph_import_graphson(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[1];
        if (!parse_fastcall({"import_graphson", gio_path_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::string path;
        if (!gio_path("import_graphson", argv[0], path)) return nullptr;
        auto shared = graph_of(self).shared();
        // Carries either the report of skipped data or the error across the unlocked block.
        std::expected<io::graphson::ImportReport, error::IOError> done;
        Py_BEGIN_ALLOW_THREADS
        done = io::import_graphson_file(*shared, path);
        Py_END_ALLOW_THREADS
        if (!done) return gio_raise(done.error());
        // Skipped data does not fail the import. The method returns None after the warning, unless
        // the warning filters made it an exception.
        if (!warn_graphson_skips(path, *done)) return nullptr;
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
        // Goes through the shared handle, so what is written is the graph itself, including
        // changes made through other Python objects that share it.
        auto done = io::export_graphml_file(*shared, path);
        if (!done) return gio_raise(done.error());
        Py_RETURN_NONE;
    });
}

PyObject* graph_export_graphson(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[1];
        if (!parse_fastcall({"export_graphson", gio_path_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::string path;
        if (!gio_path("export_graphson", argv[0], path)) return nullptr;
        auto shared = graph_of(self).shared();
        // Unlike the GraphSON import, the export has no report to pass on: it either succeeds or
        // raises the file layer's error.
        auto done = io::export_graphson_file(*shared, path);
        if (!done) return gio_raise(done.error());
        Py_RETURN_NONE;
    });
}

// Static like from_graphson, so there is no instance to read and the first parameter stays
// unnamed. The name passed on is the one that appears in argument errors.
PyObject* graph_from_graphml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* { return gio_from("from_graphml", GioFormat::GraphML, args, nargs, kwnames); });
}

PyObject* graph_from_graphson(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* { return gio_from("from_graphson", GioFormat::GraphSON, args, nargs, kwnames); });
}

}  // namespace marrowvine::python
