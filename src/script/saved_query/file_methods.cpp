// The script methods that move a whole graph through GraphML and GraphSON files.
#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <fmt/format.h>

#include <istream>
#include <span>

#include "base/internal_fault.hpp"
#include "error/io_error.hpp"
#include "error/traverser_error.hpp"
#include "graph/shared/graph.hpp"
#include "script/eval_access.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/text.hpp"
#include "script/saved_query/saved_queries.hpp"
#include "script/traversal_value.hpp"
#include "traversal/graph_file_io.hpp"

namespace marrowvine::script::saved_query {

namespace {

using error::ActionKind;
using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptEvalError;
using lang::ScriptValue;
using source::ScriptGraphTraversalSource;
using traversal::GraphFileFormat;

// 128 KiB (128 * 1024), the buffer handed to the stream that import reads through.
constexpr std::size_t kFileBufferBytes = 131072;

ScriptGraphTraversalSource& gf_receiver(ScriptValue& v) { return admin_receiver(v, "graph file"); }

// The script sees the formatted diagnostic as the text of a runtime error.
std::unexpected<ScriptEvalError> gf_io_fail(const error::IOError& e) {
    return std::unexpected(ScriptEvalError::runtime(ScriptValue::string(error::format_diagnostic(e))));
}

std::unexpected<ScriptEvalError> gf_unavailable(std::string_view what) {
    return std::unexpected(dynamic::script_error(error::TraverserError(error::TraverserError::NotImplemented{std::string(what)})));
}

// Neither optional field is set: the request concerns the graph's data as a whole. Export asks to
// read it, import to create it.
traversal::StepAccess gf_data(ActionKind action) {
    return traversal::StepAccess{action, error::ResourceKind::Data, std::nullopt, std::nullopt};
}

std::string_view gf_format_name(GraphFileFormat kind) { return kind == GraphFileFormat::GraphML ? "GraphML" : "GraphSON"; }

// Needs two permissions, first to read the graph's data and then to create the file. Both are
// settled before the graph is looked at, so a refusal comes ahead of the "No graph" error.
NativeResult export_file(const ScriptGraphTraversalSource& t, std::string_view operation, GraphFileFormat kind,
                         const std::string& path) {
    if (auto ok = t.require(operation, gf_data(ActionKind::Read)); !ok) return std::unexpected(ok.error());
    const Authorizer* authorizer = t.access->authorizer.get();
    auto resolved = access::authorize_file(authorizer, operation, ActionKind::Create, path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // The option is looked up for GraphML alone; a GraphSON export always passes false.
    const bool beautify = kind == GraphFileFormat::GraphML &&
                          source::get_bool_option(t, {"io.graphml.beautify", "io.beautify", "beautify"}, false);
    if (!t.graph || t.anonymous)
        return std::unexpected(ScriptEvalError::runtime("No graph associated with traversal source to export"));
    const traversal::GraphFileIo io = traversal::graph_file_io(kind);
    graph::shared::Graph* shared = t.graph->as_graph();
    // Reached when this format has no export function or the traversal's graph is not a shared
    // graph.
    if (!io.export_file || shared == nullptr) return gf_unavailable("exporting graph files");

    std::expected<void, error::IOError> done;
    if (authorizer == nullptr || authorizer->allows_everything()) {
        // With nothing to restrict, the resolved path is opened directly; AT_FDCWD makes a
        // relative path start at the working directory.
        done = io.export_file(*shared, AT_FDCWD, *resolved, *resolved, beautify);
    } else {
        // Under a file root the directory is opened beneath the root in one step and the file is
        // written inside that descriptor, so no link swapped in meanwhile leads the write outside.
        const auto slash = path.rfind('/');
        // Splits at the last slash: "a/b.xml" gives "a" and "b.xml", "b.xml" gives "." and itself,
        // and "/b.xml" gives "/" and "b.xml". The root needs its own case because the part before
        // its slash is empty.
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // "out/" leaves an empty name. Such paths name a directory, hence EISDIR, and ".." would
        // also step out of the directory opened below.
        if (name.empty() || name == "." || name == "..")
            return gf_io_fail(error::IOError(error::IOError::FileWrite{*resolved, error::OsError::from_errno(EISDIR)}));
        auto dir_fd = access::open_file(authorizer, operation, ActionKind::Create, dir, O_RDONLY | O_DIRECTORY);
        // Two different failures: this one is the error from the access layer, while a missing
        // descriptor below means the system could not open the directory and carries its error
        // number.
        if (!dir_fd) return std::unexpected(std::move(dir_fd.error()));
        if (!dir_fd->fd)
            return gf_io_fail(
                error::IOError(error::IOError::FileWrite{*resolved, error::OsError::from_errno(dir_fd->os_error)}));
        // dir_fd must stay alive until the export returns, since the name is resolved against its
        // descriptor.
        done = io.export_file(*shared, dir_fd->fd.get(), name, *resolved, beautify);
    }
    if (!done) return gf_io_fail(done.error());
    return ScriptValue::string(fmt::format("Exported {} to {}", gf_format_name(kind), path));
}

// Reads the file into the graph as a stream. It asks for the right to create data first and for
// the right to read the file second.
NativeResult import_file(const ScriptGraphTraversalSource& t, std::string_view operation, GraphFileFormat kind,
                         const std::string& path) {
    if (auto ok = t.require(operation, gf_data(ActionKind::Create)); !ok) return std::unexpected(ok.error());
    const Authorizer* authorizer = t.access->authorizer.get();
    // The file approved is the file opened and read, in one step.
    auto opened = access::open_file(authorizer, operation, ActionKind::Read, path, O_RDONLY);
    // Only the access layer's error is returned here. A file that the system could not open is
    // reported further down, after the graph checks, so a missing graph is named before a missing
    // file.
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!t.graph || t.anonymous)
        return std::unexpected(ScriptEvalError::runtime("No graph associated with traversal source to import into"));
    const traversal::GraphFileIo io = traversal::graph_file_io(kind);
    graph::shared::Graph* shared = t.graph->as_graph();
    if (!io.import_stream || shared == nullptr) return gf_unavailable("importing graph files");
    if (!opened->fd)
        return gf_io_fail(
            error::IOError(error::IOError::FileRead{opened->path, error::OsError::from_errno(opened->os_error)}));
    // The stream buffer closes what it holds, so it gets a descriptor of its own.
    const int own = ::dup(opened->fd.get());
    // dup fails when the process has no descriptor left, and a stream must not be built on -1.
    if (own < 0)
        return gf_io_fail(error::IOError(error::IOError::FileRead{opened->path, error::OsError::from_errno(errno)}));
    // Declared before the stream that points to it, so it is destroyed after that stream.
    __gnu_cxx::stdio_filebuf<char> buffer(own, std::ios::in | std::ios::binary, kFileBufferBytes);
    std::istream in(&buffer);
    auto report = io.import_stream(*shared, in, t.access->preset_options.get());
    if (!report) return gf_io_fail(report.error());
    // Only the GraphSON message includes the importer's report; for GraphML it is dropped.
    if (kind == GraphFileFormat::GraphML) return ScriptValue::string(fmt::format("Imported GraphML from {}", path));
    return ScriptValue::string(fmt::format("Imported GraphSON from {}: {}", path, *report));
}

std::string gf_arg(const ScriptValue& v) { return std::string(v.flatten().as_string()); }

}  // namespace

void register_file_methods(registry::Registry& reg) {
    const lang::ParamType self = registry::mut_param<ScriptGraphTraversalSource>();
    const lang::ParamType str = lang::t_string();
    auto both = [&](std::initializer_list<std::string> names, lang::NativeCallable fn) {
        // Each spelling gets its own copy of the callable, so fn must not be moved inside the
        // loop.
        for (const auto& n : names) reg.register_fn(n, {self, str}, "string", fn);
    };
    // The operation name is written out in the handler, so exportGraphml is authorized and
    // reported as export_graphml; the other pairs work alike.
    both({"export_graphml", "exportGraphml"}, [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return export_file(gf_receiver(a[0]), "export_graphml", GraphFileFormat::GraphML, gf_arg(a[1]));
    });
    both({"import_graphml", "importGraphml"}, [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return import_file(gf_receiver(a[0]), "import_graphml", GraphFileFormat::GraphML, gf_arg(a[1]));
    });
    both({"export_graphson", "exportGraphson"}, [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return export_file(gf_receiver(a[0]), "export_graphson", GraphFileFormat::GraphSON, gf_arg(a[1]));
    });
    both({"import_graphson", "importGraphson"}, [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return import_file(gf_receiver(a[0]), "import_graphson", GraphFileFormat::GraphSON, gf_arg(a[1]));
    });
}

}  // namespace marrowvine::script::saved_query
