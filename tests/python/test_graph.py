"""The Graph class: construction, limits, execute/query with parameters, result
conversion, the exception classes with their help and cause, and the sample graph."""
import math
import sys
import uuid

import pytest

import marrowvine
from marrowvine import (CommitRejectedError, Graph, MarrowvineError, PermissionDeniedError,
                        ReturnedClosureError)


@pytest.fixture
def graph():
    return Graph()


@pytest.fixture
def modern():
    return Graph.tinkerpop_modern()


# ---- the class -------------------------------------------------------------

def test_module_offers_graph_and_dry_run_result():
    assert marrowvine.Graph.__module__ == "marrowvine"
    assert marrowvine.Graph.__name__ == "Graph"
    assert marrowvine.DryRunResult.__module__ == "marrowvine"
    assert marrowvine.DryRunResult.__name__ == "DryRunResult"


@pytest.mark.parametrize("cls", [Graph, marrowvine.DryRunResult])
def test_classes_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_graph_instances_take_no_attributes(graph):
    with pytest.raises(AttributeError):
        graph.anything = 1


def test_dry_run_result_has_no_constructor():
    with pytest.raises(TypeError):
        marrowvine.DryRunResult()


@pytest.mark.parametrize("method, signature", [
    (Graph, "(*, memory_limit=None, memory_headroom=None)"),
    (Graph.execute, "($self, script, params=None, *, atomic=False, policy=None)"),
    (Graph.query, "($self, script, params=None, *, atomic=False, policy=None)"),
    (Graph.dry_run, "($self, script, params=None, *, policy=None)"),
    (Graph.set_limits, "($self, *, max_operations=None, max_string_size=None, max_array_size=None, "
                       "max_map_size=None, max_value_depth=None, unlimited=False)"),
    (Graph.tinkerpop_modern, "(*, memory_limit=None, memory_headroom=None)"),
])
def test_text_signatures(method, signature):
    assert method.__text_signature__ == signature


@pytest.mark.parametrize("method, opening", [
    (Graph, "A Marrowvine graph."),
    (Graph.execute, "``graph.execute(script, params=None, *, atomic=False, policy=None)``: evaluates a\n"
                    "script against this graph and returns its result as native Python values."),
    (Graph.dry_run, "``graph.dry_run(script, params=None, *, policy=None)``: runs the script as one unit\n"
                    "and then ALWAYS rolls everything back, returning a ``DryRunResult`` with ``.result`` and\n"
                    "``.changes``."),
    (Graph.set_limits, "``graph.set_limits(*, max_operations=None, max_string_size=None, max_array_size=None, "
                       "max_map_size=None, max_value_depth=None, unlimited=False)``: changes the resource limits\n"
                       "of the scripts this graph runs."),
    (Graph.tinkerpop_modern, "``Graph.tinkerpop_modern(*, memory_limit=None, memory_headroom=None)``: the standard\n"
                             "TinkerPop \"modern\" toy graph (6 vertices, 6 edges)."),
    (marrowvine.DryRunResult,
     "What ``Graph.dry_run`` returns: the script's ``result`` and the would-be ``changes``."),
])
def test_docstrings_open_with_their_usage_lines(method, opening):
    assert method.__doc__.startswith(opening)


# ---- construction and memory keywords -----------------------------------------

@pytest.mark.parametrize("kwargs", [
    {}, {"memory_limit": None}, {"memory_limit": "auto"}, {"memory_limit": "AUTO"}, {"memory_limit": "Auto"},
    {"memory_limit": 1 << 30}, {"memory_limit": True}, {"memory_limit": "auto", "memory_headroom": 0},
    {"memory_limit": 1 << 30, "memory_headroom": 5}, {"memory_limit": "auto", "memory_headroom": 2 ** 64 - 1},
    {"memory_headroom": None},
])
def test_accepted_memory_keywords(kwargs):
    assert isinstance(Graph(**kwargs), Graph)
    assert isinstance(Graph.tinkerpop_modern(**kwargs), Graph)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"memory_limit": "10GB"}, ValueError,
     'memory_limit must be a positive number of bytes or "auto", got "10GB"'),
    ({"memory_limit": 'a"b\\c\n'}, ValueError,
     'memory_limit must be a positive number of bytes or "auto", got "a\\"b\\\\c\\n"'),
    ({"memory_limit": 0}, ValueError, 'memory_limit must be a positive number of bytes or "auto", got 0'),
    ({"memory_limit": -5}, ValueError, 'memory_limit must be a positive number of bytes or "auto", got -5'),
    ({"memory_limit": False}, ValueError, 'memory_limit must be a positive number of bytes or "auto", got 0'),
    ({"memory_limit": 1.5}, TypeError, 'memory_limit must be an int (bytes), "auto" or None'),
    ({"memory_limit": 2 ** 63}, TypeError, 'memory_limit must be an int (bytes), "auto" or None'),
    ({"memory_limit": [1]}, TypeError, 'memory_limit must be an int (bytes), "auto" or None'),
    ({"memory_headroom": 5}, ValueError, 'memory_headroom applies only to memory_limit="auto"'),
])
def test_refused_memory_keywords(kwargs, error, message):
    with pytest.raises(error) as caught:
        Graph(**kwargs)
    assert str(caught.value) == message
    with pytest.raises(error) as caught:
        Graph.tinkerpop_modern(**kwargs)
    assert str(caught.value) == message


def test_a_bad_headroom_is_reported_before_a_bad_limit():
    with pytest.raises(TypeError) as caught:
        Graph(memory_limit="10GB", memory_headroom="x")
    assert "memory_headroom" in str(caught.value)
    with pytest.raises(OverflowError):
        Graph(memory_limit="10GB", memory_headroom=-1)


@pytest.mark.parametrize("call", [
    lambda: Graph(1), lambda: Graph(memory=1), lambda: Graph.tinkerpop_modern(1),
    lambda: Graph().set_limits(5), lambda: Graph().set_limits(max_depth=5),
    lambda: Graph().set_limits(max_operations="5"), lambda: Graph().set_limits(max_operations=1.0),
    lambda: Graph().set_limits(unlimited=1),
    lambda: Graph().execute(), lambda: Graph().execute(1), lambda: Graph().execute("1", [1]),
    lambda: Graph().execute("1", None, True), lambda: Graph().execute("1", atomic=1),
    lambda: Graph().execute("1", policy="read"), lambda: Graph().execute("1", script="2"),
    lambda: Graph().query("1", bogus=True), lambda: Graph().dry_run("1", atomic=True),
    lambda: Graph().dry_run(b"1"), lambda: Graph().dry_run("1", [("a", 1)]),
])
def test_argument_errors_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_limit_values_must_fit_an_unsigned_64_bit_int(graph):
    with pytest.raises(OverflowError):
        graph.set_limits(max_operations=-1)
    with pytest.raises(OverflowError):
        graph.set_limits(max_value_depth=2 ** 64)
    assert graph.set_limits(max_operations=2 ** 64 - 1) is None


# ---- the sample graph -------------------------------------------------------

def test_the_sample_graph_has_six_vertices_and_six_edges(modern):
    assert modern.execute("g.v().count().next()") == 6
    assert modern.execute("g.e().count().next()") == 6


def test_sample_graphs_are_independent():
    a, b = Graph.tinkerpop_modern(), Graph.tinkerpop_modern()
    a.execute('g.v("1").drop().iterate()')
    assert a.execute("g.v().count().next()") == 5
    assert b.execute("g.v().count().next()") == 6


def test_separate_ids_and_labels_reach_the_graph(modern):
    assert modern.execute('g.v("1", "2", "4").count().next()') == 3
    assert modern.execute('g.v("1").out("knows", "created").count().next()') == 3
    assert modern.execute('g.v("1").to(Direction.OUT, "knows").count().next()') == 2
    assert modern.execute('g.v("3").in_e("created", "knows").count().next()') == 3
    assert modern.execute("g.inject(1, 2, 3).count().next()") == 3


# ---- execute and query ------------------------------------------------------

def test_a_traversal_left_in_the_result_comes_back_as_its_list(modern):
    assert [v["id"] for v in modern.execute('g.v("1", "2")')] == ["1", "2"]
    assert modern.execute('#{xs: g.inject(1, 2), n: 1}') == {"xs": [1, 2], "n": 1}
    assert modern.execute('[g.inject("a"), [g.inject(2, 3)]]') == [["a"], [[2, 3]]]


def test_execute_and_query_give_the_same_result(modern):
    script = 'g.v("1").out("knows").to_list()'
    assert modern.execute(script) == modern.query(script)
    assert sorted(v["id"] for v in modern.query(script)) == ["2", "4"]
    # query does not refuse writes by itself
    modern.query('g.e("0").drop().iterate()')
    assert modern.execute("g.e().count().next()") == 5


@pytest.mark.parametrize("value, expected", [
    (None, None), (True, True), (False, False), (0, 0), (-(2 ** 63), -(2 ** 63)), (2 ** 63 - 1, 2 ** 63 - 1),
    (2.5, 2.5), ("text", "text"), ("", ""), ("ünïcödé ✓", "ünïcödé ✓"),
    # NUL bytes inside, short and long (a long text takes another path than an inline one)
    ("a\x00b", "a\x00b"), ("\x00é✓\x00" * 2000, "\x00é✓\x00" * 2000),
])
def test_parameters_come_back_unchanged(graph, value, expected):
    result = graph.execute("x", {"x": value})
    assert result == expected
    assert type(result) is type(expected)
    # the same value in the params map, and again from the same object on a second call
    assert graph.execute("params.x", {"x": value}) == expected


def test_a_long_text_parameter_is_whole_in_the_script_and_reused_unchanged(graph):
    ids = ",".join(str(i) for i in range(1000))
    assert graph.execute('x.split(",").len()', {"x": ids}) == 1000
    assert graph.execute('x.split(",")[999]', {"x": ids}) == "999"
    assert graph.execute("x + y", {"x": ids, "y": "é"}) == ids + "é"
    assert graph.execute('x.split(",").len()', {"x": ids}) == 1000


def test_parameter_conversions(graph):
    assert graph.execute("x", {"x": -0.0}) == 0.0 and math.copysign(1, graph.execute("x", {"x": -0.0})) == 1
    assert math.isnan(graph.execute("x", {"x": float("nan")}))

    class Real(float):
        pass

    class Floaty:
        def __float__(self):
            return 1.25

    assert graph.execute("x", {"x": Real(3.5)}) == 3.5
    assert graph.execute("x", {"x": Floaty()}) == 1.25
    u = uuid.UUID("12345678-1234-5678-1234-567812345678")
    assert graph.execute("x", {"x": u}) == u


def test_parameters_are_also_the_params_map(graph):
    assert graph.execute("params") == {}
    assert graph.execute("params", {"b": 1, "a": "x"}) == {"a": "x", "b": 1}
    assert graph.execute("a + b", {"a": 1, "b": 2}) == 3


def test_parameters_may_come_in_a_dict_subclass(graph):
    class Params(dict):
        pass

    assert graph.execute("x", Params(x=4)) == 4


def test_parameter_refusals(graph):
    with pytest.raises(TypeError) as caught:
        graph.execute("1", {1: 2})
    assert str(caught.value) == "params keys must be strings"
    with pytest.raises(MarrowvineError) as caught:
        graph.execute("x", {"x": 2 ** 63})
    assert str(caught.value) == "params['x']: int is outside the int64 range"
    # raised directly: the class's help, no cause
    assert caught.value.help is None
    assert not hasattr(caught.value, "cause")
    # a str that has no UTF-8 form: CPython's own error, raised before the run
    with pytest.raises(UnicodeEncodeError):
        graph.execute("x", {"x": "ok\ud800"})
    assert graph.execute("x", {"x": "ok"}) == "ok"
    for value, name in [([1], "list"), ({"a": 1}, "dict"), (b"x", "bytes"), (object(), "object")]:
        with pytest.raises(MarrowvineError) as caught:
            graph.execute("x", {"x": value})
        assert str(caught.value) == (f"params['x']: unsupported parameter type '{name}'; only int, float, str, "
                                     "bool, None and uuid.UUID are accepted")


def test_parameters_are_taken_in_name_order_whatever_the_dict_holds(graph):
    # The `params` map and the first refused name follow the names' order, not the dict's, for
    # plain values, values whose conversion runs Python code, a dict subclass, and more names
    # than a small map holds.
    assert graph.execute("[params, b, a, c]", {"c": 3, "a": 1, "b": 2.5}) == [{"a": 1, "b": 2.5, "c": 3}, 2.5, 1, 3]
    assert list(graph.execute("params", {"c": 3, "a": True, "b": None})) == ["a", "b", "c"]
    many = {f"k{i:02d}": i for i in reversed(range(40))}
    every, k07, k39 = graph.execute("[params, k07, k39]", many)
    assert list(every) == sorted(many) and every == many and (k07, k39) == (7, 39)
    assert graph.execute("[u, n]", {"u": uuid.UUID(int=5), "n": 1}) == [uuid.UUID(int=5), 1]
    assert graph.execute("[params, u, n]", {"n": 1, "m": "x", "u": uuid.UUID(int=5)}) == [
        {"m": "x", "n": 1, "u": uuid.UUID(int=5)}, uuid.UUID(int=5), 1]

    class Params(dict):
        pass

    assert graph.execute("[a, b]", Params(b="x", a=1)) == [1, "x"]
    for params, name in [({"T": 1, "9x": 2}, "9x"), ({"zz": 1, "g": 2, "b-c": 3}, "b-c"),
                         ({"u": uuid.UUID(int=1), "_x": 1, "9": 2}, "9")]:
        with pytest.raises(MarrowvineError) as caught:
            graph.execute("1", params)
        assert f"Invalid script parameter '{name}'" in str(caught.value)
    for name in ["g", "__", "_g", "T", "P", "params", "keys", "values", "SchemaMode", "UUID"]:
        with pytest.raises(MarrowvineError) as caught:
            graph.execute("1", {"a": 1, name: 2})
        assert f"Invalid script parameter '{name}'" in str(caught.value) and "reserved" in str(caught.value)
    near = {"gg": 1, "_x": 2, "Tt": 3, "key": 4, "param": 5, "Gremlin": 6, "valuesx": 7}
    assert graph.execute("[gg, _x, Tt, key, param, Gremlin, valuesx]", near) == list(near.values())
    # A refusal of the conversion names the dict's first refused entry.
    with pytest.raises(MarrowvineError) as caught:
        graph.execute("1", {"b": 2 ** 63, "a": 2 ** 64})
    assert str(caught.value) == "params['b']: int is outside the int64 range"
    for params, name in [({"b": 2 ** 63, "u": uuid.UUID(int=1)}, "b"), ({"n": 1, "x": object()}, "x"),
                         ({"n": 1, "x": object(), "b": 2 ** 63}, "x")]:
        with pytest.raises(MarrowvineError) as caught:
            graph.execute("1", params)
        assert str(caught.value).startswith(f"params['{name}']: ")


def test_a_parameter_named_like_a_global_is_refused_by_the_script(graph):
    with pytest.raises(MarrowvineError):
        graph.execute("1", {"g": 1})
    with pytest.raises(MarrowvineError):
        graph.execute("1", {"not an identifier": 1})


# ---- results ----------------------------------------------------------------

def test_results_become_native_values(graph):
    assert graph.execute("()") is None
    assert graph.execute("[]") == []
    assert graph.execute("#{}") == {}
    assert list(graph.execute("#{b: 1, a: 2}")) == ["a", "b"]
    assert graph.execute('[1, [2.5], #{x: ()}, true, "s"]') == [1, [2.5], {"x": None}, True, "s"]
    assert graph.execute("let x = 5; let f = || x; x") == 5
    assert graph.execute("9223372036854775807") == 2 ** 63 - 1
    assert graph.execute("-9223372036854775807 - 1") == -(2 ** 63)


def test_maps_sharing_keys_keep_their_own_values(graph):
    # More distinct keys than the converter keeps, then keys seen before and after that point.
    script = ('let m = #{}; let i = 0; while i < 5000 { m["k" + i] = i; i += 1; }; '
              '[m, #{k1: "a", k4999: 1}, #{k1: "b", k4999: 2, "": ()}]')
    big, first, second = graph.execute(script)
    assert big == {f"k{i}": i for i in range(5000)}
    assert first == {"k1": "a", "k4999": 1}
    assert second == {"k1": "b", "k4999": 2, "": None}


def test_a_uuid_made_in_a_script_is_a_uuid(graph):
    text = "0188e0b2-3c4d-7e8f-9a0b-1c2d3e4f5a6b"
    result = graph.execute(f'UUID.from_string("{text}")')
    assert isinstance(result, uuid.UUID)
    assert result == uuid.UUID(text)


@pytest.mark.parametrize("script, type_name", [
    ("'c'", "char"), ("[1, 'c', 2]", "char"), ("#{a: [1, #{b: 'c'}]}", "char"), ("|x| x", "Fn"),
])
def test_values_without_a_python_form_are_refused_by_type(graph, script, type_name):
    with pytest.raises(MarrowvineError) as caught:
        graph.execute(script)
    assert type(caught.value) is MarrowvineError
    assert str(caught.value).startswith(f"unsupported script result value of type '{type_name}': ")


def test_a_closure_returned_by_an_atomic_run_is_refused(graph):
    with pytest.raises(ReturnedClosureError) as caught:
        graph.execute("[1, |x| x]", atomic=True)
    assert "result[1]" in str(caught.value)


def test_deep_results_up_to_the_value_depth_limit_convert(graph):
    script = "let a = 1; for i in 0..n { a = [a]; } a"
    deep = graph.execute(script, {"n": 128})
    depth = 0
    while isinstance(deep, list):
        deep, depth = deep[0], depth + 1
    assert depth == 128
    with pytest.raises(MarrowvineError) as caught:
        graph.execute(script, {"n": 129})
    assert "script.max_value_depth" in str(caught.value)


def test_a_very_deep_result_converts_without_recursion(graph):
    levels = 512  # the deepest any limit allows
    graph.set_limits(max_value_depth=levels)
    deep = graph.execute("let a = 1; for i in 0..n { a = [a]; } a", {"n": levels})
    depth = 0
    while isinstance(deep, list):
        deep, depth = deep[0], depth + 1
    assert depth == levels


@pytest.mark.parametrize("run", [
    lambda g, s, p: g.execute(s, p),
    lambda g, s, p: g.execute(s, p, atomic=True),
    lambda g, s, p: g.dry_run(s, p).result,
])
def test_a_huge_value_depth_limit_is_capped_at_512_levels(graph, run):
    # Deeper values would reach the bound of the walks that check and run them.
    graph.set_limits(unlimited=True, max_value_depth=10 ** 9)
    script = "let a = 1; for i in 0..n { a = [a]; } a"
    assert run(graph, script, {"n": 512}) is not None
    with pytest.raises(MarrowvineError) as caught:
        run(graph, script, {"n": 513})
    assert "Resource limit 'script.max_value_depth' exceeded (limit 512)" in str(caught.value)


# ---- limits -----------------------------------------------------------------

def test_exceeding_a_limit_names_the_field_to_raise(graph):
    graph.set_limits(max_operations=1000)
    with pytest.raises(MarrowvineError) as caught:
        graph.execute("let n = 0; loop { n += 1; }")
    assert "script.max_operations" in str(caught.value)
    assert caught.value.help is not None and "max_operations" in caught.value.help
    graph.set_limits(max_array_size=3)
    with pytest.raises(MarrowvineError) as caught:
        graph.execute("[1, 2, 3, 4]")
    assert "script.max_array_size" in str(caught.value)
    graph.set_limits(max_string_size=4)
    with pytest.raises(MarrowvineError):
        graph.execute('"abc" + "def"')


def test_set_limits_starts_from_the_defaults_each_time(graph):
    graph.set_limits(max_array_size=3)
    graph.set_limits()
    assert len(graph.execute("let a = []; for i in 0..1000 { a.push(i); } a")) == 1000


def test_unlimited_lifts_the_size_limits_and_keywords_still_apply(graph):
    graph.set_limits(unlimited=True, max_operations=50)
    with pytest.raises(MarrowvineError):
        graph.execute("let n = 0; loop { n += 1; }")
    graph.set_limits(unlimited=True)
    assert graph.execute("let a = []; for i in 0..200000 { a.push(i); } a.len()") == 200000


def test_a_value_depth_of_zero_runs_as_128(graph):
    graph.set_limits(max_value_depth=0)
    script = "let a = 1; for i in 0..n { a = [a]; } a"
    graph.execute(script, {"n": 128})
    with pytest.raises(MarrowvineError):
        graph.execute(script, {"n": 129})


def test_limits_belong_to_the_python_object(modern):
    modern.set_limits(max_operations=10)
    other = Graph.tinkerpop_modern()
    assert other.execute("let n = 0; for i in 0..100 { n += i; } n") == 4950


# ---- exceptions -------------------------------------------------------------

@pytest.mark.parametrize("thrown, cls, message, help_text", [
    ("Error: Permission denied for 'add_v' (Create Data): read only\nHelp: allow it\n      second line",
     PermissionDeniedError, "Error: Permission denied for 'add_v' (Create Data): read only",
     "allow it\nsecond line"),
    ("Error: the unit failed\n  Caused by: The commit was rejected by the commit hook 'journal': full",
     CommitRejectedError, None, None),
    ("Error: A script run as one unit cannot return a closure or function pointer (the result)\nHelp: ",
     ReturnedClosureError, None, ""),
    ("Error: permission denied for 'x'", MarrowvineError, None, None),
    ("Error: something else\nHelp: do this", MarrowvineError, "Error: something else", "do this"),
])
def test_thrown_diagnostics_pick_the_class_and_split_the_help(graph, thrown, cls, message, help_text):
    with pytest.raises(MarrowvineError) as caught:
        graph.execute("throw text", {"text": thrown})
    assert type(caught.value) is cls
    if message is not None:
        assert str(caught.value) == message
    assert caught.value.help == help_text
    assert caught.value.cause is None


def test_the_class_is_found_through_script_functions(graph):
    script = """
        fn inner(t) { throw t; }
        fn outer(t) { inner(t) }
        outer(text)
    """
    text = "Error: Permission denied for 'drop' (Delete Data): no\nHelp: ask the host"
    with pytest.raises(PermissionDeniedError) as caught:
        graph.execute(script, {"text": text})
    assert caught.value.help == "ask the host"
    assert str(caught.value) == "Error: Permission denied for 'drop' (Delete Data): no"


def test_engine_errors_carry_their_own_text_and_no_help(graph):
    with pytest.raises(MarrowvineError) as caught:
        graph.execute("throw 42")
    assert type(caught.value) is MarrowvineError
    assert caught.value.help is None and caught.value.cause is None
    with pytest.raises(MarrowvineError) as caught:
        graph.execute("let x = ;")
    assert caught.value.help is None
    with pytest.raises(MarrowvineError) as caught:
        graph.execute("undefined_variable_here")
    assert "undefined_variable_here" in str(caught.value)


def test_a_failing_traversal_keeps_earlier_statements_unless_atomic():
    script = 'g.e("0").drop().iterate(); throw "stop"'
    plain = Graph.tinkerpop_modern()
    with pytest.raises(MarrowvineError):
        plain.execute(script)
    assert plain.execute("g.e().count().next()") == 5
    atomic = Graph.tinkerpop_modern()
    with pytest.raises(MarrowvineError):
        atomic.execute(script, atomic=True)
    assert atomic.execute("g.e().count().next()") == 6


def test_an_atomic_run_commits_its_changes(modern):
    assert modern.execute('g.e("0").drop().iterate(); g.e().count().next()', atomic=True) == 5
    assert modern.execute("g.e().count().next()") == 5


def test_an_atomic_run_returns_its_traversal_results(modern):
    assert sorted(v["id"] for v in modern.execute('g.v("1").out("knows")', atomic=True)) == ["2", "4"]


def test_terminal_result_objects_become_dicts(modern):
    report = modern.execute('g.inject("1").execute()')
    assert list(report) == ["changes", "error", "mutated", "profile", "results"]
    assert report["results"] == ["1"]
    assert report["error"] is None
    assert report["mutated"] is False
    assert isinstance(modern.execute("g.v().profile()"), dict)
