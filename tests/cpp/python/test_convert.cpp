/*
 * Checks the conversions between script values and Python objects, and the memory and script
 * limits that the Python binding sets on a graph. The interpreter is started by the environment in
 * python_env.hpp before the tests run. A successful conversion returns a new reference, which the
 * test releases; a failed one returns null and leaves a Python exception pending, which take_error
 * reads and clears before the next call.
 */
#include <limits>
#include <string>
#include <vector>

#include "lang/map.hpp"
#include "lang/value.hpp"
#include "python/convert.hpp"
#include "python/exceptions.hpp"
#include "python/graph.hpp"
#include "python_env.hpp"
#include "script/tokens/uuid.hpp"

namespace marrowvine::python {
namespace {

using lang::ScriptValue;

using testing::repr;
using testing::take_error;

TEST(DynamicToPyObject, ScalarsListsAndMaps) {
    lang::MapEntries entries;
    entries.emplace("b", ScriptValue::integer(1));
    // The key "a" is added after "b" but must come first in the dict, so the result follows key
    // order and not insertion order.
    entries.emplace("a", ScriptValue::array(std::vector<ScriptValue>{ScriptValue::floating(2.5), ScriptValue()}));
    PyObject* o = dynamic_to_pyobject(ScriptValue::from_heap(new lang::MapObj(std::move(entries))));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(repr(o), "{'a': [2.5, None], 'b': 1}");
    Py_DECREF(o);
}

TEST(DynamicToPyObject, ReadsThroughSharedCells) {
    // One cell wraps the list and another its element, so cells must be looked through at both
    // levels.
    ScriptValue cell = ScriptValue::shared_cell(
        ScriptValue::array(std::vector<ScriptValue>{ScriptValue::shared_cell(ScriptValue::string("x"))}));
    PyObject* o = dynamic_to_pyobject(cell);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(repr(o), "['x']");
    Py_DECREF(o);
}

TEST(DynamicToPyObject, UuidsBecomeUuidObjects) {
    script::tokens::ScriptUuid u;
    // The high half comes first: 0x0123456789abcdef gives the groups 01234567-89ab-cdef, and the
    // second number gives the rest.
    u.value = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    PyObject* o = dynamic_to_pyobject(ScriptValue::custom(u));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(repr(o), "UUID('01234567-89ab-cdef-fedc-ba9876543210')");
    Py_DECREF(o);
}

struct Unknown {
    int x = 0;
};

TEST(DynamicToPyObject, ValuesWithoutAPythonFormFailTheWholeConversion) {
    // The unsupported item stands between two good ones, so the conversion fails midway and must
    // return null, not a shorter list.
    std::vector<ScriptValue> items{ScriptValue::integer(1), ScriptValue::custom(Unknown{}), ScriptValue::integer(2)};
    EXPECT_EQ(dynamic_to_pyobject(ScriptValue::array(std::move(items))), nullptr);
    bool marrowvine = false;
    std::string text = take_error(marrowvine);
    EXPECT_TRUE(marrowvine);
    EXPECT_NE(text.find("unsupported script result value of type '"), std::string::npos) << text;
    // Searching for the bare name keeps the test independent of how the namespaces around it are
    // spelled.
    EXPECT_NE(text.find("Unknown"), std::string::npos) << text;

    EXPECT_EQ(dynamic_to_pyobject(ScriptValue::range(1, 3, false)), nullptr);
    text = take_error(marrowvine);
    EXPECT_NE(text.find("type 'range'"), std::string::npos) << text;
}

TEST(DynamicToPyObject, DeepNestingNeedsNoRecursion) {
    ScriptValue v = ScriptValue::integer(7);
    constexpr int levels = 200000;  // far beyond what one stack frame per level would survive
    // Each turn wraps the value so far in a list of one element, adding one level.
    for (int i = 0; i < levels; ++i) v = ScriptValue::array(std::vector<ScriptValue>{std::move(v)});
    PyObject* o = dynamic_to_pyobject(std::move(v));
    ASSERT_NE(o, nullptr);
    int depth = 0;
    PyObject* cur = o;
    while (PyList_Check(cur)) {
        // PyList_GET_ITEM returns a borrowed reference, so the walk releases nothing; o keeps the
        // whole chain alive until the end.
        cur = PyList_GET_ITEM(cur, 0);
        ++depth;
    }
    EXPECT_EQ(depth, levels);
    EXPECT_EQ(PyLong_AsLong(cur), 7);
    Py_DECREF(o);
}

TEST(MemoryLimitValue, ParsesTheKeyword) {
    std::optional<value::ElementProperty> out;
    // The keyword is matched without regard to case and stored in lower case.
    PyObject* text = PyUnicode_FromString("AuTo");
    ASSERT_TRUE(memory_limit_value(text, out));
    Py_DECREF(text);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, value::ElementProperty::string("auto"));
    PyObject* n = PyLong_FromLong(4096);
    ASSERT_TRUE(memory_limit_value(n, out));
    Py_DECREF(n);
    EXPECT_EQ(*out, value::ElementProperty::integer(4096));
    // The variable still holds 4096 here, so this shows that None clears an earlier value and is
    // not just ignored.
    ASSERT_TRUE(memory_limit_value(Py_None, out));
    EXPECT_FALSE(out.has_value());
}

TEST(WithMemoryBudget, SetsTheGraphsDefaults) {
    graph::TraversalGraph g;
    PyObject* text = PyUnicode_FromString("auto");
    // Shift binds tighter than |, so the number is 2^63 + 5. That is above the largest int64, and
    // the headroom must be capped there instead of turning negative.
    ASSERT_TRUE(with_memory_budget(g, text, std::uint64_t{1} << 63 | 5));
    Py_DECREF(text);
    EXPECT_EQ(g.policy().default_for("memory.limit"), value::ElementProperty::string("auto"));
    EXPECT_EQ(g.policy().default_for("memory.headroom"),
              value::ElementProperty::integer(std::numeric_limits<std::int64_t>::max()));
}

TEST(GraphLimits, SetLimitsStartsFromTheDefaults) {
    auto g = Graph::wrap(graph::TraversalGraph());
    EXPECT_EQ(g->limits(), script::ScriptLimits{});
    // With the last argument true, omitted limits among the first four become 0, while 32 and 128
    // keep their defaults.
    g->set_limits(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
    EXPECT_EQ(g->limits(), (script::ScriptLimits{0, 0, 0, 0, 32, 128}));
    // The fifth argument sets the sixth field, so 0 replaces 128 and the 32 before it stays.
    g->set_limits(5, std::nullopt, std::nullopt, std::nullopt, 0, true);
    EXPECT_EQ(g->limits(), (script::ScriptLimits{5, 0, 0, 0, 32, 0}));
    // The 5 from the previous call is gone: a call does not build on the one before. With the last
    // argument false, omitted limits take their defaults.
    g->set_limits(std::nullopt, std::nullopt, 7, std::nullopt, std::nullopt, false);
    EXPECT_EQ(g->limits(), (script::ScriptLimits{10'000'000, 16'777'216, 7, 100'000, 32, 128}));
}

}  // namespace
}  // namespace marrowvine::python
