"""The saved-query methods of Graph: define, call, read, list and drop, with
every Python value handed to the fixed scripts as a named parameter."""
import gc
import json
import re
import uuid

import pytest

from marrowvine import AccessPolicy, Graph, MarrowvineError, PermissionDeniedError

INJECTION = '"); g.v().drop(); ("'


@pytest.fixture
def graph():
    g = Graph.tinkerpop_modern()
    g.define_query({
        "name": "ages",
        "folder": "people/stats",
        "description": "Ages by name.",
        "params": {"who": "string", "limit": {"schema": {"type": "integer"}, "default": 10}},
        "body": 'fn ages(who, limit) { g.v().has("name", who).values("age").limit(limit).to_list() }',
    })
    return g


def test_define_then_call_with_and_without_defaults(graph):
    assert graph.call_query("ages", {"who": "marko"}) == [29]
    assert graph.call_query("ages", {"who": "marko", "limit": 0}) == []


@pytest.mark.parametrize("declared, value, back", [
    ("integer", 7, 7),
    ("number", 7, 7.0),
    ("number", 2.5, 2.5),
    ("string", "text", "text"),
    ("boolean", False, False),
    ("array", [1, "a", None], [1, "a", None]),
    ("object", {"k": [1]}, {"k": [1]}),
    ("null", None, None),
])
def test_every_parameter_type_round_trips(declared, value, back):
    g = Graph()
    g.define_query({"name": "echo", "params": {"x": declared}, "body": "fn echo(x) { x }"})
    got = g.call_query("echo", {"x": value})
    assert got == back and type(got) is type(back)


def test_a_uuid_parameter_takes_a_uuid_value():
    g = Graph()
    g.define_query({"name": "echo", "params": {"x": "uuid"}, "body": "fn echo(x) { x.to_string() }"})
    u = uuid.UUID("67e55044-10b1-426f-9247-bb680e5fe0c8")
    assert g.execute("g.query(\"echo\", #{x: UUID.from_string(s)})", {"s": str(u)}) == str(u)


def test_script_text_in_a_value_stays_data(graph):
    assert graph.call_query("ages", {"who": INJECTION}) == []
    assert graph.execute("g.v().count().next()") == 6
    # The same text as a query name, folder or definition field is never run either.
    assert graph.get_query(INJECTION) is None
    assert graph.drop_query(INJECTION) is False
    assert graph.queries(INJECTION) == []
    with pytest.raises(MarrowvineError, match="Invalid query name"):
        graph.define_query({"name": INJECTION, "body": "fn x() { 1 }"})
    assert graph.execute("g.v().count().next()") == 6


def test_reading_and_listing(graph):
    entry = graph.get_query("ages")
    assert entry["folder"] == "people/stats"
    assert entry["description"] == "Ages by name."
    assert entry["status"] == "ok"
    assert entry["dialect"] == "marrowvine-tendril/1"
    assert [p["name"] for p in entry["params"]] == ["who", "limit"]
    assert [p["required"] for p in entry["params"]] == [True, False]
    assert entry["params"][1]["default"] == 10
    assert "default" not in entry["params"][0]
    assert [q["name"] for q in graph.queries()] == ["ages"]
    assert [q["name"] for q in graph.queries("people")] == ["ages"]
    assert graph.queries("peop") == []
    assert "body" not in graph.queries()[0]
    assert graph.get_query("none") is None


def test_drop(graph):
    assert graph.drop_query("ages") is True
    assert graph.drop_query("ages") is False
    assert graph.queries() == []


@pytest.mark.parametrize("call, message", [
    (lambda g: g.call_query("nothing"), "There is no query named 'nothing'"),
    (lambda g: g.call_query("ages"), "needs the argument 'who' (string), it has no default"),
    (lambda g: g.call_query("ages", {"who": 5}), "Invalid argument 'who' for saved query 'ages'"),
    (lambda g: g.call_query("ages", {"who": "x", "age": 1}), "Saved query 'ages' has no parameter 'age'"),
    (lambda g: g.define_query({"name": "ages", "body": "fn other() { 1 }"}),
     "it defines the function 'other', but the query is named 'ages'"),
    (lambda g: g.define_query({"name": "x", "body": "fn x(a) { a }", "params": {"a": "date"}}),
     "'date' is not a type name"),
    (lambda g: g.define_query({"name": "x", "body": "fn x() { 1 }", "folder": "/a"}),
     "a folder path has no leading or trailing '/'"),
])
def test_refusals(graph, call, message):
    with pytest.raises(MarrowvineError) as caught:
        call(graph)
    assert message in str(caught.value)


@pytest.mark.parametrize("call, argument", [
    (lambda g: g.define_query('{"name": "x"}'), "spec"),
    (lambda g: g.call_query(5), "name"),
    (lambda g: g.call_query("ages", [1]), "params"),
    (lambda g: g.queries(5), "folder"),
    (lambda g: g.get_query("ages", policy=5), "policy"),
])
def test_wrong_argument_types(graph, call, argument):
    with pytest.raises(TypeError, match=argument):
        call(graph)


def test_the_definition_is_passed_by_keyword():
    g = Graph()
    g.define_query(spec={"name": "one", "body": "fn one() { 1 }"})
    assert g.call_query("one") == 1
    assert Graph.define_query.__text_signature__ == "($self, spec, *, policy=None)"
    assert Graph.define_query.__doc__.startswith(
        "``graph.define_query(spec, *, policy=None)``: stores (or replaces) a saved query, like\n"
        "the DSL's ``g.define_query(#{..})``")
    for other in ("query", "definition"):
        with pytest.raises(TypeError, match=other):
            g.define_query(**{other: {"name": "two", "body": "fn two() { 2 }"}})


def test_a_saved_query_cannot_write():
    g = Graph.tinkerpop_modern()
    g.define_query({"name": "writer", "body": 'fn writer() { g.add_v("x").iterate() }'})
    with pytest.raises(PermissionDeniedError, match="a saved query is read-only"):
        g.call_query("writer")
    assert g.execute("g.v().count().next()") == 6


def test_the_access_policy_is_asked(graph):
    read_only = AccessPolicy.read_only()
    assert graph.call_query("ages", {"who": "vadas"}, policy=read_only) == [27]
    with pytest.raises(PermissionDeniedError):
        graph.define_query({"name": "y", "body": "fn y() { 1 }"}, policy=read_only)
    with pytest.raises(PermissionDeniedError):
        graph.drop_query("ages", policy=read_only)
    with pytest.raises(PermissionDeniedError):
        graph.call_query("ages", {"who": "vadas"}, policy=AccessPolicy.deny_all())
    assert graph.get_query("ages") is not None


# call_query's arguments, whatever their Python form, reach the query as parse_json reads them
# from their json.dumps(params, default=str) text: the same values, or the same error.
class Told:
    """An object json.dumps passes to str, counting how often that happens."""

    calls = 0

    def __str__(self):
        Told.calls += 1
        return "told"


class Refuses:
    def __str__(self):
        raise RuntimeError("no text for this one")


class Items(dict):
    def items(self):
        return [("x", "from items")]


class Iterates(list):
    def __iter__(self):
        return iter(["from iter"])


class Text(str):
    pass


class Number(int):
    def __repr__(self):
        return "not digits"


class Real(float):
    pass


def nested(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


def circular():
    value = [1]
    value.append(value)
    return value


def text_route(g, name, params):
    return g.execute("g.query(query_name, parse_json(query_args))",
                     {"query_name": name, "query_args": json.dumps(params, default=str)})


def outcome(call):
    try:
        return "value", repr(call())
    except Exception as error:  # the same exception, type and text, is the point
        # The heap figure a memory error reports moves from run to run.
        return "error", type(error), str(error).split(", reached")[0]


AWKWARD_VALUES = [
    0, -1, 2**63 - 1, -2**63, 2**63, -2**63 - 1, 2**64 + 1, 2**53 + 1, 10**30, 10**308, 10**309, -10**400,
    10**5000, True, False, None, Number(5),
    1.5, -0.0, 1e16, 1e-7, 5e-324, 1.7976931348623157e308, float("nan"), float("inf"), -float("inf"), Real(2.5),
    "", "é", "😀 \U0010ffff", 'a\x00b\n"\\\x7f', "a\ud800b", "\udc00", "\ud800A", "\ud800é", "\ud800\n",
    "\ud83d\ude00", Text("sub"),
    [], [[]], ["a", "b", ""], ["a", 1, None], ("a", 1), ["é", "a\ud800"], Iterates(["x"]), nested(127),
    nested(128), nested(129), circular(),
    {1: "a", "1": "b"}, {True: 1, "true": 2}, {None: 1, False: 2}, {1.5: 1, 1e16: 2, 1e-7: 3},
    {float("nan"): 1, float("inf"): 2, -float("inf"): 3}, {2**70: 1}, {10**5000: 1}, {(1, 2): 3},
    {"k\ud800": 1}, {Number(3): 1}, {Real(0.5): 1}, Items(x=1),
    uuid.UUID("67e55044-10b1-426f-9247-bb680e5fe0c8"), {1, 2}, Told(), Refuses(), b"bytes",
    {"deep": [{"deeper": [1.25, {"deepest": None}]}]},
]


@pytest.fixture(scope="module")
def echoes():
    # The memory limit bounds the live bytes of the whole process, every graph in it counted:
    # graphs earlier tests left in reference cycles (a caught error holds its test's frame) are
    # freed first, and the limit leaves a megabyte above what the process holds now (which depends on
    # the tests run before), room for the awkward values while the large arguments below pass it.
    gc.collect()
    plain = Graph()
    limited = Graph()
    with pytest.raises(MarrowvineError) as held:
        plain.execute('g.with("memory.limit", 1).v().count().next()')
    watched = Graph(memory_limit=int(re.search(r"reached (\d+)\)", str(held.value)).group(1)) + 1_000_000)
    for g in (plain, limited, watched):
        g.define_query({"name": "echo", "params": {"x": {"schema": {}}}, "body": "fn echo(x) { x }"})
        g.define_query({"name": "pair", "params": {"x": {"schema": {}}, "y": {"schema": {}, "default": 0}},
                        "body": "fn pair(x, y) { [x, y] }"})
    limited.set_limits(max_string_size=5, max_array_size=3, max_map_size=2)
    return plain, limited, watched


@pytest.mark.parametrize("value", AWKWARD_VALUES, ids=lambda v: type(v).__name__)
def test_an_argument_reaches_the_query_as_its_json_text_would(echoes, value):
    plain, _, watched = echoes
    for g in (plain, watched):
        assert outcome(lambda: g.call_query("echo", {"x": value})) == \
            outcome(lambda: text_route(g, "echo", {"x": value}))


@pytest.mark.parametrize("params", [
    {}, {"x": 1, "y": 2}, {"y": 2}, {"x": 1, "z": 2}, {1: 5}, {"x": 1, (1,): 2}, Items(x=1), {"params": 1},
    {"x": Refuses(), "y": 2**70}, {"x": [1] * 3, "y": {"k": Refuses()}},
], ids=repr)
def test_the_whole_argument_map_is_read_as_its_json_text_would(echoes, params):
    plain, _, watched = echoes
    for g in (plain, watched):
        assert outcome(lambda: g.call_query("pair", params)) == outcome(lambda: text_route(g, "pair", params))


@pytest.mark.parametrize("value", [
    "12345", "123456", "ééé", "1234\ud800", [1, 2, 3], [1, 2, 3, 4], ["a", "b", "c"], ["a", "b", "c", "d"],
    ["123456"], [[1, 2, 3, 4]], {"a": 1, "b": 2}, {"a": 1, "b": 2, "c": 3}, {1: 0, "1": 0, "2": 0},
    {"123456": 1}, {2**63: 1}, {"a": [1, 2, 3, 4]}, [1e300] * 4,
], ids=repr)
def test_size_limits_meet_the_arguments_as_they_meet_the_text(echoes, value):
    _, limited, _ = echoes
    assert outcome(lambda: limited.call_query("echo", {"x": value})) == \
        outcome(lambda: text_route(limited, "echo", {"x": value}))


def test_arguments_over_the_memory_limit_are_refused_alike(echoes):
    _, _, watched = echoes
    for value in ([str(i) * 3 for i in range(100_000)], [[i] for i in range(100_000)]):
        got = outcome(lambda: watched.call_query("echo", {"x": value}))
        assert got[:2] == ("error", MarrowvineError) and "memory.limit" in got[2]
        assert got == outcome(lambda: text_route(watched, "echo", {"x": value}))


def test_a_value_json_passes_to_str_is_made_text_once_per_call(echoes):
    plain, _, _ = echoes
    Told.calls = 0
    assert plain.call_query("echo", {"x": [Told(), {"k": Told()}]}) == ["told", {"k": "told"}]
    assert Told.calls == 2


def long_ids(*extra, count=150):
    return [f"v{i}" for i in range(count)] + list(extra)


# Long lists of strings, whatever bytes their strings hold, read by a query as the text route
# reads them: by length, item, iteration, and as the ids of a start step.
@pytest.mark.parametrize("value", [
    long_ids(),
    long_ids("a,b"),
    long_ids("a,b", "c\nd"),
    long_ids(",", "\n", "\t", "\x00", "\x1f", "|"),
    ["", *long_ids(), "", "", "é", "😀", "v3"],
    long_ids(count=125),  # joined, just past the length kept as pieces
    long_ids(count=124),
    ["x" * 512],
    ["x" * 513],
    ["v1,v2" * 120, "v1"],
], ids=lambda v: f"{len(v)}-{sum(map(len, v))}")
def test_a_long_list_of_strings_is_read_as_its_json_text_would(value):
    plain, short_strings = Graph(), Graph()
    for g in (plain, short_strings):
        g.execute('for i in 0..120 { g.add_v("a").property(T.id, "v" + i).iterate(); }')
        g.define_query({"name": "uses",
                        "params": {"ids": {"schema": {"type": "array", "items": {"type": "string"}}}},
                        "body": 'fn uses(ids) { let n = 0; let copy = []; for id in ids { n += id.len(); copy.push(id); } '
                                'let out = [ids.len(), ids[0], ids[ids.len() - 1], n, ids, g.v(ids).count().next(), '
                                'g.v(ids).id().to_list(), ids == copy, copy == ids]; out }'})
        g.define_query({"name": "numbers",
                        "params": {"ns": {"schema": {"type": "array", "items": {"type": "integer"}}}},
                        "body": "fn numbers(ns) { ns.len() }"})
    short_strings.set_limits(max_string_size=5)
    for g in (plain, short_strings):
        for name, params in (("uses", {"ids": value}), ("numbers", {"ns": value})):
            assert outcome(lambda: g.call_query(name, params)) == outcome(lambda: text_route(g, name, params))
    assert plain.call_query("uses", {"ids": value})[4] == value


DEGREES = 'let t = []; for id in ["1", "4", "1"] { t.push(g.query("deg", #{id: id})); } t'


def define_deg(graph, body):
    graph.define_query({"name": "deg", "params": {"id": "string"}, "body": body})


def test_loops_of_calls_read_the_definition_each_graph_holds_at_each_call():
    # One name defined on two graphs, called in turn from loops; then replaced and dropped in
    # units that fail (and are undone), and dropped for good: every call reads its own graph's
    # definition as stored at that call.
    first, second = Graph.tinkerpop_modern(), Graph.tinkerpop_modern()
    define_deg(first, 'fn deg(id) { g.v(id).out().count().next() }')
    define_deg(second, 'fn deg(id) { g.v(id).in_().count().next() + 10 }')
    for _ in range(3):
        assert first.execute(DEGREES) == [3, 2, 3]
        assert second.execute(DEGREES) == [10, 11, 10]
    with pytest.raises(MarrowvineError, match="nope"):
        first.execute('g.define_query(#{name: "deg", body: "fn deg(id) { 0 }", params: #{id: "string"}}); '
                      'g.query("deg", #{id: "1"}); g.drop_query("deg"); nope', atomic=True)
    assert first.execute(DEGREES) == [3, 2, 3]
    with pytest.raises(MarrowvineError, match="nope"):
        second.execute('g.drop_query("deg"); g.define_query(#{name: "deg", body: "fn deg(id) { 7 }", '
                       'params: #{id: "string"}}); g.query("deg", #{id: "1"}); nope', atomic=True)
    assert second.execute(DEGREES) == [10, 11, 10]
    first.execute('g.drop_query("deg")')
    with pytest.raises(MarrowvineError, match="no query named 'deg'"):
        first.execute(DEGREES)
    assert second.execute(DEGREES) == [10, 11, 10]


def assert_called_in_a_loop(graph, setup, call, expected):
    """`call` pushed three times in a loop (after `setup` each turn) gives `expected` each turn, or
    fails with it where it is a message."""
    script = f"let t = []; for i in 0..3 {{ {setup} t.push({call}); }} t"
    if isinstance(expected, str):
        with pytest.raises(MarrowvineError, match=re.escape(expected)):
            graph.execute(script)
    else:
        assert graph.execute(script) == [expected] * 3


def graph_with_deg():
    # The modern graph with one saved query of one defaulted parameter: out-degree by id.
    graph = Graph.tinkerpop_modern()
    graph.define_query({"name": "deg", "params": {"id": {"schema": {"type": "string"}, "default": "1"}},
                        "body": "fn deg(id) { g.v(id).out().count().next() }"})
    return graph


@pytest.mark.parametrize("setup, call, expected", [
    ("", 'g.query("deg", #{id: "4"})', 2),
    ("", 'g.query("deg", ())', 3),
    ("", 'g.query("deg", #{})', 3),
    # A map held in a cell (a closure captured its variable), changed before the call.
    ('let m = #{id: "4"}; let f = || m.id; m.id = "6";', 'g.query("deg", m) * 10 + f().len()', 11),
    ('let m = #{id: "4"}; let f = || m;', 'g.query("deg", f()) + g.query("deg", m)', 4),
    ("", 'g.query("deg", 5)', "expected the named arguments as a map, for example #{limit: 5}, got i64"),
    ("", 'g.query("deg", [#{id: "4"}])', "expected the named arguments as a map, for example #{limit: 5}, got array"),
    ('let m = "x"; let f = || m;', 'g.query("deg", m)', "for example #{limit: 5}, got string"),
    ("", 'g.query("deg", #{idx: "4"})', "Saved query 'deg' has no parameter 'idx'"),
])
def test_a_call_reads_its_named_arguments_as_given_at_each_call(setup, call, expected):
    # Each form called in a loop, the map read where the argument holds it.
    assert_called_in_a_loop(graph_with_deg(), setup, call, expected)


@pytest.mark.parametrize("setup, call, expected", [
    ("", 'g.query("deg")', 3),
    ('let s = g;', 's.query("deg", #{id: "4"})', 2),
    # The receiver held in a cell (a closure captured its variable), with one and two arguments.
    ('let s = g; let f = || s;', 's.query("deg") + s.query("deg", #{id: "4"}) + f().query("deg")', 8),
    ('let s = g.with("evaluationTimeout", 60000);', 's.query("deg", #{id: "4"})', 2),
    ("", '__.query("deg")', "it cannot follow __ (an anonymous traversal)"),
    ('let s = g; let f = || s;', 's.v().query("deg", #{id: "4"})', "it cannot follow other steps"),
    ("", 'g.query(5)', "Function not found: query"),
])
def test_a_call_reads_its_receiver_as_given_at_each_call(setup, call, expected):
    assert_called_in_a_loop(graph_with_deg(), setup, call, expected)


@pytest.mark.parametrize("body, call, expected", [
    # A traversal handed back is run where the caller puts it, each turn.
    ("fn lift() { __.out() }", 'g.v("1").where(g.query("lift")).count().next()', 1),
    ("fn lift() { __.out() }", 'g.v().where(__.not(g.query("lift"))).count().next()', 3),
    ("fn lift() { __.where(__.out()) }", 'g.v("1").out().where(__.where(g.query("lift"))).count().next()', 1),
    ("fn lift() { [__.out(), 2] }", 'g.v("1").local(g.query("lift")[0]).count().next()', 3),
    ("fn lift() { __.out() }", 'g.query("lift")', []),
    ("fn lift() { __.property(\"k\", 1) }", 'g.query("lift")',
     "Saved query 'lift' returned a traversal with a writing step (the result)"),
    ("fn lift() { #{t: __.drop()} }", 'g.query("lift")',
     "Saved query 'lift' returned a traversal with a writing step (result.t)"),
])
def test_a_traversal_a_query_returns_is_run_by_its_caller(body, call, expected):
    graph = Graph.tinkerpop_modern()
    graph.define_query({"name": "lift", "body": body})
    assert_called_in_a_loop(graph, "", call, expected)
    assert graph.execute('g.v().properties("k").count().next()') == 0
    assert graph.execute('g.v().count().next()') == 6
