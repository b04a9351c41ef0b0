// The Python class Graph: a shared graph handle and the script limits of this
// one Python object, the memory-limit keywords shared by every way of making a
// graph, and the operations other parts of the binding use to make Graph objects.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/pinned.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "script/limits.hpp"
#include "value/element_property.hpp"

namespace marrowvine::python {

class Graph : base::Pinned {
public:
    explicit Graph(std::shared_ptr<graph::shared::Graph> graph) : graph_(std::move(graph)) {}

    // A new shared graph around `graph`, with the default limits.
    static std::unique_ptr<Graph> wrap(graph::TraversalGraph graph);

    // A new reference to the shared graph.
    std::shared_ptr<graph::shared::Graph> shared() const { return graph_; }
    // A copy of the six limits.
    script::ScriptLimits limits() const;
    // The limits with the shortcut switch, as a run takes them: one lock for both.
    script::ScriptLimits run_limits() const;
    // Starts from the defaults (or, with `unlimited`, from no size limits) and
    // replaces each given field; the call-level limit always stays 32.
    void set_limits(std::optional<std::uint64_t> max_operations, std::optional<std::uint64_t> max_string_size,
                    std::optional<std::uint64_t> max_array_size, std::optional<std::uint64_t> max_map_size,
                    std::optional<std::uint64_t> max_value_depth, bool unlimited);
    // Whether this object's scripts may take shortcut operators (on unless a
    // test or benchmark turned them off to compare with the general executor).
    bool shortcuts() const;
    void set_shortcuts(bool on);

private:
    std::shared_ptr<graph::shared::Graph> graph_;
    mutable std::mutex mutex_;
    script::ScriptLimits limits_;
    bool shortcuts_ = true;
};

struct GraphObject {
    PyObject_HEAD
    Graph* value;
};

// The class object (borrowed), created on first use; null with an error set when it cannot be made.
PyObject* graph_type();
// The Graph inside a Python Graph object (the caller has checked the type).
inline Graph& graph_of(PyObject* self) { return *reinterpret_cast<GraphObject*>(self)->value; }
// A new Python Graph owning `graph`; null with an error set (the graph released) on failure.
PyObject* into_pyobject(std::unique_ptr<Graph> graph);

// The parsed `memory_limit` keyword: none, the string "auto" or a positive number of bytes.
// Returns false with ValueError or TypeError set.
bool memory_limit_value(PyObject* memory_limit, std::optional<value::ElementProperty>& out);
// Amends the graph's execution policy with the two keywords; false with an error set.
bool with_memory_budget(graph::TraversalGraph& graph, PyObject* memory_limit,
                        std::optional<std::uint64_t> memory_headroom);

// Graph.save and Graph.load (snapshot_io.cpp), and the reader of "*.msnap" graph files.
extern const char* const graph_save_doc;
extern const char* const graph_load_doc;
PyObject* graph_save(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* graph_load(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
void register_snapshot_reader();

}  // namespace marrowvine::python
