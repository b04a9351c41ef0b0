"""The saved-query methods of Graph: define, call, read, list and drop, with
every Python value handed to the fixed scripts as a named parameter."""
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
