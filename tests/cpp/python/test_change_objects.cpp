// The change set a dry run hands to Python is built as objects. It must be exactly what json.loads
// makes of the change set's document: the same values, the same types (1, 1.0 and True are equal in
// Python), the same keys in the same order, floats to the bit.
#include <string>
#include <string_view>

#include "graph/change.hpp"
#include "python/args.hpp"
#include "python/change_objects.hpp"
#include "python_env.hpp"
#include "script/eval/eval.hpp"
#include "traversal/graph_source.hpp"

namespace marrowvine::python {
namespace {

constexpr const char* kSame = R"(
import struct
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    return a == b
)";

using testing::repr;
using testing::take_error;

PyObject* same_function() {
    static PyObject* same = [] {
        PyObject* globals = PyDict_New();
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
        PyObject* done = PyRun_String(kSame, Py_file_input, globals, globals);
        Py_XDECREF(done);
        PyObject* f = PyDict_GetItemString(globals, "same");
        Py_XINCREF(f);
        Py_DECREF(globals);
        return f;
    }();
    return same;
}

// The objects built for `changes` against json.loads of its document.
void expect_as_parsed(const graph::ChangeSet& changes, std::string_view what) {
    std::string text;
    ASSERT_TRUE(changes.serialize(text)) << what;
    PyObject* parsed = json_loads(text);
    ASSERT_NE(parsed, nullptr) << what;
    PyObject* built = change_set_object(changes);
    ASSERT_NE(built, nullptr) << what;
    PyObject* same = PyObject_CallFunctionObjArgs(same_function(), parsed, built, nullptr);
    ASSERT_NE(same, nullptr) << what;
    EXPECT_EQ(same, Py_True) << what << "\nparsed: " << repr(parsed) << "\nbuilt:  " << repr(built);
    Py_DECREF(same);
    Py_DECREF(parsed);
    Py_DECREF(built);
}

graph::ChangeSet dry_run_changes(std::string_view script) {
    auto done = script::eval::eval_value_dry_run(traversal::GraphSource::tinkerpop_modern(), script, {},
                                                 script::ScriptLimits{}, nullptr);
    EXPECT_TRUE(done) << script << ": " << (done ? "" : done.error().text());
    return done ? std::move(done->second) : graph::ChangeSet{};
}

// Every kind of change, and the values that json.loads reads into a different type or a different
// number than a careless builder would make.
constexpr std::string_view kScripts[] = {
    // lists, floats (negative zero, the largest and the smallest), the int64 ends, odd texts, maps with
    // and without the "@type" key, UUIDs and non-finite floats
    R"(g.add_v("p").property(T.id, "n1").property("a", [1, 2.5, "x", [true, ()]]).property("f", -(0.0))
        .property("top", 1.7976931348623157e308).property("low", 5e-324).property("e", 1e16).property("g", 1e-7)
        .property("big", 9223372036854775807).property("neg", -9223372036854775807 - 1)
        .property("s", "tab\t nl\n cr\r quote\" back\\ bell\u{7} nul\u{0} del\u{7f} é ☃ 😀 \u{feff}")
        .property("m", #{k: 1, "@type": "x", "é": [1.5]}).property("n", #{a: [#{b: 1.5e300}], c: #{}})
        .property("u", UUID.from_string("67e55044-10b1-426f-9247-bb680e5fe0c8"))
        .property("nan", 0.0 / 0.0).property("inf", [1.0 / 0.0, -1.0 / 0.0, #{x: 0.0 / 0.0}]).iterate())",
    // set over an old value and over none, removals, a batch of one key over vertices and edges
    R"(g.v("1").property("name", "changed").iterate(); g.v("1").properties("age").drop().iterate();
        g.v().property("w3", 3).iterate(); g.e().property("w3", 0.5).iterate(); g.v().properties("w3").drop().iterate())",
    // added and dropped vertices and edges, with and without properties
    R"(g.v("2").drop().iterate(); g.e("7").drop().iterate(); g.add_v().iterate(); g.add_v("a").add_label("b").iterate();
        g.add_e("knows").from("1").to("6").property("w", 0.1).iterate(); g.add_e("x").from("1").to("1").iterate())",
    // labels of vertices and edges
    R"(g.v("2").add_label("employee").iterate(); g.v("1").drop_label("person").iterate();
        g.e().has_label("knows").set_label("met").iterate())",
    R"(g.set_schema(#{mode: "open", vertices: #{q: #{schema: #{type: "object", properties: #{k: #{type: "number",
        minimum: 0.5, default: 1}}}}}}))",
    R"(g.define_query(#{name: "people", folder: "a/b", body: "fn people(limit) { g.v().limit(limit).count().next() }",
        params: #{limit: #{schema: #{type: "integer"}, default: 2}}}))",
};

TEST(ChangeSetObjects, AreWhatTheParsedDocumentIs) {
    for (std::string_view script : kScripts) {
        graph::ChangeSet changes = dry_run_changes(script);
        EXPECT_FALSE(changes.mutations.empty()) << script;
        expect_as_parsed(changes, script);
    }
}

TEST(ChangeSetObjects, CarryTheCommitMetadata) {
    graph::ChangeSet changes = dry_run_changes(R"(g.v("1").property("k", "v").iterate())");
    changes.commit_seq = 18446744073709551615ULL;
    changes.committed_at = -5;
    expect_as_parsed(changes, "no metadata, the largest sequence");
    changes.metadata.attributes.insert("ticket", value::ElementProperty::integer(7));
    expect_as_parsed(changes, "attributes only");
    changes.metadata.principal = "ann ☃";
    changes.metadata.attributes.insert("@type", value::ElementProperty::string("x"));
    expect_as_parsed(changes, "principal and attributes");
    changes.mutations.clear();
    expect_as_parsed(changes, "no mutations");
}

// Element references are lowered to plain maps, with a non-finite float in them still typed.
TEST(ChangeSetObjects, LowerElementReferences) {
    value::PropertyMap ref;
    ref.insert("id", value::ElementProperty::string("1"));
    ref.insert("label", value::ElementProperty::string("person"));
    ref.insert("x", value::ElementProperty::floating(-1.0 / 0.0));
    value::PropertyArray items;
    items.push_back(value::ElementProperty::edge_ref(ref));
    items.push_back(value::ElementProperty::floating(-0.0));
    graph::ChangeSet changes;
    changes.mutations.push_back(graph::mutation::SetProperty{
        graph::ElementRef{graph::ElementRefKind::Edge, "e1"}, "r", value::ElementProperty::vertex_ref(ref),
        value::ElementProperty::array(std::move(items))});
    changes.mutations.push_back(graph::mutation::RemoveProperty{
        graph::ElementRef{graph::ElementRefKind::Vertex, "v1"}, "r", value::ElementProperty::vertex_ref(ref)});
    expect_as_parsed(changes, "references");
}

TEST(ChangeSetObjects, RefuseANonFiniteFloatInASchemaAsTheDocumentDoes) {
    const std::string script =
        R"(g.set_schema(#{mode: "open", vertices: #{q: #{schema: #{type: "object", properties: #{k: #{type: "number",
        default: 0.0 / 0.0}}}}}}))";
    graph::ChangeSet changes = dry_run_changes(script);
    std::string text;
    auto written = changes.serialize(text);
    ASSERT_FALSE(written);
    EXPECT_EQ(change_set_object(changes), nullptr);
    bool marrowvine = false;
    const std::string error = take_error(marrowvine);
    EXPECT_NE(error.find("'cannot serialize the change set: " + written.error().message + "'"), std::string::npos)
        << error;
    EXPECT_TRUE(marrowvine);
}

}  // namespace
}  // namespace marrowvine::python
